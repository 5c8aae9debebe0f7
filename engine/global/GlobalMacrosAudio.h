#pragma once

#include <QString>

// Audio-tag macros of ".mp3" files: "%MST" title, "%MAT" album, "%MLA" lead
// artist, "%MAC" composer (ID3v1: comment), "%MYR" year, "%MSG" genre and
// "%MTN" track number, from the ID3v2 tag or, without one, the ID3v1 tag.

// True for the seven tag codes, ignoring letter case.
bool IsTagMacro(const QString& code);

// For a tag macro token and an ".mp3" fileName in folder filePath, sets value
// to the tag (empty when missing or the token matches no tag exactly), with
// characters that cannot stand in a name turned into blanks. Leaves value
// alone otherwise. Throws EFileError when the file cannot be opened.
void ExpandMP3TagMacro(const QString& token, const QString& fileName, const QString& filePath,
                       QString& value);

// Genre text of an ID3v2 content type: '(4)(RX)' gives 'Disco Remix',
// '(17)Rock' gives "Rock", "Jazz" stays.
QString GenreFromContentType(const QString& contentType);
