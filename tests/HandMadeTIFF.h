// TIFFs written byte by byte, laid out as no writer would lay them out, for the tests of
// hostile files.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/TestSupport.h"

// A little-endian classic TIFF written byte by byte, so that a test can lay a directory out
// as no writer would: its header and one directory at offset 8, each entry's values inline
// or in the data after the directory, and `tail` after those.
class HandMadeTIFF {
public:
    // An entry of `count` values of `type`; `values` their bytes (inline when they fit four
    // bytes), or an offset of its own (`at`) for values that lie elsewhere.
    void entry(std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::string values) {
        entries_.push_back({tag, type, count, std::move(values), std::nullopt});
    }
    void entryAt(std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t at) {
        entries_.push_back({tag, type, count, {}, at});
    }
    static std::string u16(std::uint16_t value) { return {reinterpret_cast<const char *>(&value), 2}; }
    static std::string u32(std::uint32_t value) { return {reinterpret_cast<const char *>(&value), 4}; }

    // Where the bytes after the directory and its values begin.
    std::uint32_t tailOffset() const {
        return 8 + 2 + 12 * static_cast<std::uint32_t>(entries_.size()) + 4 + outOfLine();
    }

    std::string bytes(const std::string &tail = "") {
        std::sort(entries_.begin(), entries_.end(), [](const Entry &a, const Entry &b) { return a.tag < b.tag; });
        std::string out = std::string("II*\0", 4) + u32(8) + u16(static_cast<std::uint16_t>(entries_.size()));
        std::string data;
        const std::uint32_t dataAt = 8 + 2 + 12 * static_cast<std::uint32_t>(entries_.size()) + 4;
        for (const Entry &e : entries_) {
            out += u16(e.tag) + u16(e.type) + u32(e.count);
            if (e.at) {
                out += u32(*e.at);
            } else if (e.values.size() <= 4) {
                out += e.values + std::string(4 - e.values.size(), '\0');
            } else {
                out += u32(dataAt + static_cast<std::uint32_t>(data.size()));
                data += e.values;
            }
        }
        return out + u32(0) + data + tail;
    }

private:
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t count;
        std::string values;
        std::optional<std::uint32_t> at;
    };
    std::uint32_t outOfLine() const {
        std::uint32_t total = 0;
        for (const Entry &e : entries_) {
            if (!e.at && e.values.size() > 4) total += static_cast<std::uint32_t>(e.values.size());
        }
        return total;
    }
    std::vector<Entry> entries_;
};

// The bytes of each of a tag bomb's 40 unknown tags.
constexpr std::uint32_t kTagBombTagBytes = (64u << 20) - 16;

// Writes at `path` a TIFF of a 10 x 10 float image whose directory holds 40 unknown tags of
// 64 MiB each that all point at one place of a sparse file of 64 MiB: what libtiff would
// hold 2.5 GB to read. Returns `path`.
inline std::string writeTagBomb(const std::string &path) {
    HandMadeTIFF tiff;
    tiff.entry(256, 4, 1, HandMadeTIFF::u32(10));
    tiff.entry(257, 4, 1, HandMadeTIFF::u32(10));
    tiff.entry(258, 3, 1, HandMadeTIFF::u16(32));
    tiff.entry(262, 3, 1, HandMadeTIFF::u16(1));  // min-is-black
    tiff.entry(273, 4, 1, HandMadeTIFF::u32(4096));
    tiff.entry(279, 4, 1, HandMadeTIFF::u32(400));
    tiff.entry(339, 3, 1, HandMadeTIFF::u16(3));  // floats
    for (std::uint16_t tag = 40000; tag < 40040; ++tag) tiff.entryAt(tag, 1, kTagBombTagBytes, 4096);
    const std::string bytes = tiff.bytes();
    FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return path;
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    if (truncate(path.c_str(), 4096 + kTagBombTagBytes) != 0) return path;
    return path;
}
