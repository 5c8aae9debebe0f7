#pragma once

#include <cstddef>
#include <memory>
#include <string>

// The zlib streams of MODE Z for one data connection: what is written is
// deflated, what is read inflated. No call keeps input back: every byte
// given is consumed, and the output grows as far as it needs.
class TFtpsModeZ {
public:
    explicit TFtpsModeZ(int level);
    ~TFtpsModeZ();
    TFtpsModeZ(const TFtpsModeZ&) = delete;
    TFtpsModeZ& operator=(const TFtpsModeZ&) = delete;

    // Appends the compressed form of data to out (maybe nothing yet).
    void Deflate(const char* data, size_t size, std::string& out);
    // Ends the compressed stream: appends everything still held back.
    void Finish(std::string& out);
    // Appends the inflated form of data to out. Bytes after the end of the
    // stream, or data that is not a zlib stream, raise EElFTPSError.
    void Inflate(const char* data, size_t size, std::string& out);
    // The compressed stream read so far has reached its end.
    bool InflateEnded() const { return FInflateEnded; }

private:
    struct TStreams;
    std::unique_ptr<TStreams> F;
    bool FInflateEnded = false;
};
