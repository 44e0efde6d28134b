// How many threads one decode may run on. A library decode (libheif's tiles, dav1d, libjxl's
// runner, OpenJPEG, the colour conversion) uses the machine's cores; a caller that runs many
// decodes at once, each on its own thread (thumbnails), keeps each of them to fewer.
#pragma once

namespace lumora {

// The most threads a decode may use when no scope says otherwise: the processor's cores, at
// most kMaxDecodeThreads.
inline constexpr unsigned kMaxDecodeThreads = 16;
unsigned machineDecodeThreads();

// Decodes on this thread while it exists run on at most `maxThreads` threads, the calling one
// counted (1: no thread of their own). Scopes nest; the inner one wins until it ends.
class DecodeThreads {
public:
    explicit DecodeThreads(unsigned maxThreads);
    ~DecodeThreads();
    DecodeThreads(const DecodeThreads&) = delete;
    DecodeThreads& operator=(const DecodeThreads&) = delete;

    // The threads a decode on this thread may use: the innermost scope's number, else
    // machineDecodeThreads().
    static unsigned current();

private:
    unsigned outer_;
};

// Tests and benchmarks: while it exists, the decodes on this thread note how many threads each
// library was set up to run on, and `most()` is the largest number noted (0: none).
class DecodeThreadsRecord {
public:
    DecodeThreadsRecord();
    ~DecodeThreadsRecord();
    DecodeThreadsRecord(const DecodeThreadsRecord&) = delete;
    DecodeThreadsRecord& operator=(const DecodeThreadsRecord&) = delete;
    unsigned most() const { return most_; }

private:
    friend void noteDecodeThreads(unsigned threads);
    unsigned most_ = 0;
    DecodeThreadsRecord* outer_;
};

// Called by a decoder with the threads it set a library up to use, the calling one counted.
void noteDecodeThreads(unsigned threads);

}  // namespace lumora
