#pragma once

#include <QByteArray>
#include <cstddef>
#include <cstdint>

// Every reader of network or server bytes has one target: a function that
// takes any bytes and must neither crash nor misbehave. The same source runs
// under libFuzzer (bench/fuzz.sh) and, with replay_main.cpp, as a test that
// replays the stored corpus and every input that once failed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

inline QByteArray fuzzBytes(const uint8_t *data, size_t size)
{
    return QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
}

// A broken promise of the code under test: abort, so that the fuzzer keeps
// the input and the replay fails.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition))                                                                          \
            qFatal("fuzz check failed: %s", #condition);                                           \
    } while (false)
