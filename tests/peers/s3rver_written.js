// Loaded before s3rver (node -r). s3rver answers a PUT once it has read the
// body, while its file may still be being written; the tests read objects
// from its folder right after the answer, so here the answer waits until
// the file is whole.
'use strict';
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const { Transform, pipeline } = require('stream');

const FilesystemStore = require(path.join(__dirname, 's3rver', 'node_modules', 's3rver', 'lib', 'stores',
                                          'filesystem.js'));

FilesystemStore.prototype.putObject = async function putObject(object) {
  const objectPath = this.getResourcePath(object.bucket, object.key, 'object');
  await fs.promises.mkdir(path.dirname(objectPath), { recursive: true });
  const md5 = crypto.createHash('md5');
  let size = 0;
  const out = fs.createWriteStream(objectPath);
  await new Promise((resolve, reject) => {
    if (Buffer.isBuffer(object.content)) {
      md5.update(object.content);
      size = object.content.length;
      out.on('error', reject).on('close', resolve);
      out.end(object.content);
      return;
    }
    const count = new Transform({
      transform(chunk, encoding, callback) {
        md5.update(chunk, encoding);
        size += chunk.length;
        callback(null, chunk);
      },
    });
    pipeline(object.content, count, out, (err) => (err ? reject(err) : resolve()));
  });
  const digest = md5.digest('hex');
  await this.putMetadata(object.bucket, object.key, object.metadata, digest);
  return { size, md5: digest };
};
