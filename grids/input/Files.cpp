#include "grids/input/Files.h"

#include <sys/stat.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

#include "grids/input/CharClass.h"

namespace {

// The path part of a file URL, still escaped; empty when the URL is not one we open.
std::string_view filePathOfURL(std::string_view url) {
    url.remove_prefix(std::strlen("file:"));
    if (url.starts_with("//")) {
        url.remove_prefix(2);
        const std::size_t slash = url.find('/');
        if (slash == std::string_view::npos) return {};
        const std::string_view host = url.substr(0, slash);
        if (!host.empty() && !ascii::equalIgnoringCase(host, "localhost")) return {};
        url.remove_prefix(slash);
    }
    if (!url.starts_with('/')) return {};
    return url.substr(0, url.find_first_of("?#"));
}

bool percentDecode(std::string_view escaped, char *path, std::size_t size) {
    std::size_t length = 0;
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        char c = escaped[i];
        if (c == '%') {
            // Two hex digits; a zero byte would cut the path short.
            unsigned byte = 0;
            const char *digits = escaped.data() + i + 1;
            if (escaped.size() - i < 3 || std::from_chars(digits, digits + 2, byte, 16).ptr != digits + 2 ||
                byte == 0) {
                return false;
            }
            c = static_cast<char>(byte);
            i += 2;
        }
        if (length + 1 >= size) return false;
        path[length++] = c;
    }
    path[length] = '\0';
    return true;
}

}  // namespace

bool fileSystemRepresentation(const char *url, char *path, std::size_t size) {
    if (url == nullptr || size == 0) return false;
    const std::string_view text(url);
    if (!ascii::startsWithIgnoringCase(text, "file:")) {
        if (text.size() + 1 > size) return false;
        std::memcpy(path, text.data(), text.size() + 1);
        return true;
    }
    const std::string_view escaped = filePathOfURL(text);
    return !escaped.empty() && percentDecode(escaped, path, size);
}

Stream openFile(const char *url, char (&path)[kPathBufferSize]) {
    if (!fileSystemRepresentation(url, path, sizeof path)) return Stream(nullptr);
    return Stream::open(path);
}

std::int64_t getFileLength(const char *path) {
    struct stat status;
    if (path == nullptr || stat(path, &status) != 0) return 0;
    return status.st_size;
}

CString changeExtension(const char *path, const char *extension) {
    if (path == nullptr || extension == nullptr || std::strlen(extension) != 3) return nullptr;
    const std::size_t length = std::strlen(path);
    if (length < 5 || path[length - 4] != '.') return nullptr;
    CString result = allocateArray<char>(length + 1);
    if (!result) return nullptr;
    std::memcpy(result.get(), path, length - 3);
    std::memcpy(result.get() + length - 3, extension, 4);
    return result;
}

namespace {

// The file name at the end of `path`, without its folder.
std::string_view fileNameOf(std::string_view path) { return path.substr(path.rfind('/') + 1); }

// Upper case first for names whose letters are all upper case (GRID.BIL), lower case first
// for every other.
bool upperFirst(std::string_view name) {
    const auto isUpper = [](char c) { return ascii::isUpper(static_cast<unsigned char>(c)); };
    const auto isLower = [](char c) { return ascii::isLower(static_cast<unsigned char>(c)); };
    return std::ranges::any_of(name, isUpper) && std::ranges::none_of(name, isLower);
}

// `name`, whose characters from `from` on are an extension, with that extension in one
// case, then in the other: upper case first when `upper` holds.
std::array<std::string, 2> namesInEitherCase(std::string name, std::size_t from, bool upper) {
    std::array<std::string, 2> names;
    for (std::size_t k = 0; k < names.size(); ++k) {
        const bool upperCase = k == 0 ? upper : !upper;
        for (std::size_t i = from; i < name.size(); ++i) {
            const auto c = static_cast<unsigned char>(name[i]);
            name[i] = static_cast<char>(upperCase ? ascii::toUpper(c) : ascii::toLower(c));
        }
        names[k] = name;
    }
    return names;
}

// The names openCompanionFile tries, in order; none when the path has no three-letter
// extension.
std::vector<std::string> replacedNames(const char *path, const char *extension) {
    const CString name = changeExtension(path, extension);
    if (!name) return {};
    const std::size_t length = std::strlen(path);
    const auto names = namesInEitherCase(name.get(), length - 3, upperFirst(std::string_view(path + length - 3, 3)));
    return {names.begin(), names.end()};
}

// The names openRenamedCompanionFile tries, in order; none when the file's name has no
// extension.
std::vector<std::string> renamedNames(const char *path, const char *extension) {
    if (path == nullptr || extension == nullptr) return {};
    const std::string_view own(path);
    const std::size_t nameStart = own.rfind('/') + 1;
    const std::size_t dot = own.rfind('.');
    if (dot == std::string_view::npos || dot <= nameStart) return {};
    const std::string_view ownExtension = own.substr(dot + 1);
    const auto names =
        namesInEitherCase(std::string(own.substr(0, dot + 1)) + extension, dot + 1, upperFirst(ownExtension));
    return {names.begin(), names.end()};
}

// The names openAppendedCompanionFile tries, in order.
std::vector<std::string> appendedNames(const char *path, const char *extension) {
    if (path == nullptr || extension == nullptr || *path == '\0') return {};
    const std::string_view own(path);
    const auto names =
        namesInEitherCase(std::string(own) + "." + extension, own.size() + 1, upperFirst(fileNameOf(own)));
    return {names.begin(), names.end()};
}

// The first of `names` that opens. A file larger than a companion can be is refused from
// its size, unread. `why`, when given, is told of a companion that is there and cannot be
// used (empty when there is simply none).
Stream openFirst(const std::vector<std::string> &names, std::string *why) {
    for (const std::string &name : names) {
        Stream stream = Stream::open(name.c_str());
        const std::string shown(fileNameOf(name));
        if (!stream) {
            if (why != nullptr && why->empty() && errno != ENOENT) {
                *why = "the header " + shown + " cannot be read: " + std::strerror(errno);
            }
            continue;
        }
        if (stream.size() > kMaxCompanionSize) {
            if (why != nullptr) *why = "the header " + shown + " is larger than a header can be";
            return Stream(nullptr);
        }
        return stream;
    }
    return Stream(nullptr);
}

}  // namespace

Stream openCompanionFile(const char *path, const char *extension, std::string *why) {
    return openFirst(replacedNames(path, extension), why);
}

Stream openRenamedCompanionFile(const char *path, const char *extension, std::string *why) {
    return openFirst(renamedNames(path, extension), why);
}

Stream openAppendedCompanionFile(const char *path, const char *extension, std::string *why) {
    return openFirst(appendedNames(path, extension), why);
}

std::vector<std::string> companionFileNames(const char *path, const char *extension) {
    std::vector<std::string> names = replacedNames(path, extension);
    for (auto more : {renamedNames, appendedNames}) {
        for (std::string &name : more(path, extension)) {
            if (std::ranges::find(names, name) == names.end()) names.push_back(std::move(name));
        }
    }
    return names;
}

bool isCompanionHeader(const char *path) { return hasExtension(path, {".hdr"}); }

std::string companionName(const char *path, const char *extension) {
    const CString name = changeExtension(path, extension);
    if (!name) return {};
    return std::string(fileNameOf(name.get()));
}

bool hasExtension(const char *path, std::initializer_list<const char *> extensions) {
    if (path == nullptr) return false;
    return std::ranges::any_of(extensions,
                               [&](const char *extension) { return ascii::endsWithIgnoringCase(path, extension); });
}
