// Paths, file URLs and the files beside a grid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "grids/base/Buffer.h"
#include "grids/input/HandedFiles.h"
#include "grids/input/Stream.h"

// Paths handed to the readers fit this many bytes, terminator included.
constexpr std::size_t kPathBufferSize = 10240;

// A zero-terminated string from the C heap.
using CString = HeapArray<char>;

// Turns `url` into a file-system path in `path` (`size` bytes). `url` is either a plain
// path or a file URL ("file:///a/b%20c.asc", "file://localhost/a"): the host part must be
// empty or localhost, percent-escapes are decoded, and a query or fragment is dropped.
// False when the URL is of another form, an escape is malformed or decodes to a zero
// byte, or the path does not fit with its terminator.
bool fileSystemRepresentation(const char *url, char *path, std::size_t size);

// Opens the grid that `url` names for reading and leaves its path in `path`. The result
// tests false when the URL gives no path that fits or the file cannot be opened.
Stream openFile(const char *url, char (&path)[kPathBufferSize]);

// Opens the grid at `path` for reading, as Stream::open does; from the handed files when a
// decoder's table is in use on this thread (HandedFiles).
Stream openGridFile(const char *path);

// `path` with its three-letter extension replaced by `extension` (three characters, no
// dot): grid.bil with "hdr" gives grid.hdr. Null unless the path has at least one
// character, a dot and three characters, or when memory runs out.
CString changeExtension(const char *path, const char *extension);

// A companion header is a few kilobytes (a few hundred bytes a band where a header lists
// many); a larger file beside a grid is not one.
constexpr std::int64_t kMaxCompanionSize = std::int64_t{1} << 20;

// Opens the companion file `name` (a path beside a grid: the readers build companion names
// that differ from the grid's path in the file's name only) for reading, and returns its
// descriptor, or -1 with errno saying why. Only a regular file opens. A companion that is
// a symbolic link is followed only as far as it stays beneath the grid's folder (to a file
// beside the grid or below it): a link that leads out of it, or through an absolute path,
// gives EXDEV, and where the kernel cannot resolve a path beneath a folder (before Linux
// 5.6), a link is not followed at all (ELOOP). The grid itself is named by the user and
// opened wherever its path leads. `size`, when given, is told the file's size.
int openCompanionDescriptor(const char *name, std::int64_t *size = nullptr);

// The openers of companion files take `why`, when given, to tell of a companion that is
// there and cannot be used ("the header g.hdr cannot be read: Permission denied"); it is
// left empty when there is none.
//
// Opens the file beside `path` whose three-letter extension is `extension` (lower case,
// no dot), as the band raster and float grid readers find their .hdr. Such files come
// from file systems that ignore case: the extension is tried in the case of the path's
// own (GRID.BIL gives GRID.HDR), then in the other case. The result tests false when
// neither opens, or when the one that opens is larger than kMaxCompanionSize, which is
// then refused from its size, unread.
Stream openCompanionFile(const char *path, const char *extension, std::string *why = nullptr);

// Opens the file beside `path` whose name is `path`'s with its last extension, of any
// length, replaced by `extension` (lower case, no dot), as ENVI and GDAL find a header
// (out.envi gives out.hdr, x_2020.01.15 gives x_2020.01.hdr): in the case of the path's
// own extension first (upper case when its letters all are), then in the other. None for
// a name without an extension. Refused as openCompanionFile refuses.
Stream openRenamedCompanionFile(const char *path, const char *extension, std::string *why = nullptr);

// Opens the file named `path` with "." and `extension` (lower case, no dot) added, as
// ENVI names a header beside data of any name (scene.img.hdr, scene.hdr for scene): the
// extension is tried in upper case first when the file's name has upper-case letters and
// no lower-case ones, else in lower case first. Refused as openCompanionFile refuses.
Stream openAppendedCompanionFile(const char *path, const char *extension, std::string *why = nullptr);

// Every name under which openCompanionFile, openRenamedCompanionFile or
// openAppendedCompanionFile (given `path` and `extension`) may open a companion, once
// each: what a reader of `path` may open besides `path` itself.
std::vector<std::string> companionFileNames(const char *path, const char *extension);

// Whether any of companionFileNames(path, extension) opens as a companion.
bool hasCompanionFile(const char *path, const char *extension);

// The names openRenamedCompanionFile tries for `path` and `extension`, in order.
std::vector<std::string> renamedCompanionNames(const char *path, const char *extension);

// The extensions of the world files named after `path`'s own, in the order they are tried:
// its first and last letters and a w ("blw" for grid.bil, "ftw" for grid.flt, as ESRI and
// GDAL name them), the whole extension and a w ("bilw"), its first two letters and a w
// ("flw", as other software names a float grid's). None for an extension of other than two
// to four letters and digits.
std::vector<std::string> worldFileExtensions(const char *path);

// Every name a decode of `path` may open: the grid itself first, then each companion name
// its readers may try; with `placing`, also the names of the files that may say where the
// grid lies (its .prj, its world files).
std::vector<std::string> namesOfDecode(const char *path, bool placing = false);

// The companions of namesOfDecode(path) that are there and open as companions: the files
// a reader of `path` may read it with. `unopened`, when given, receives those that are there
// and could not be opened for a reason of the moment (permissions, the system's limits),
// not for what they are (a link out of the folder, no regular file).
std::vector<std::string> companionsBeside(const char *path, std::vector<std::string> *unopened = nullptr,
                                          bool placing = false);

// The files of namesOfDecode(path), opened as the readers open them unconfined: the grid
// (only a regular file, through links as the path leads), each companion beside it by the
// companions' rule (openCompanionDescriptor). Each descriptor is checked on the open file:
// what is handed is what was checked. The caller owns the descriptors.
std::vector<HandedFile> openFilesOfDecode(const char *path, bool placing = false);

// Whether `path` names a companion header itself (its extension is .hdr, in any case).
bool isCompanionHeader(const char *path);

// The name of `path`'s companion with the three-letter extension `extension`, without its
// folder ("ridge.hdr" for /a/ridge.bil); empty when the path has no such extension.
std::string companionName(const char *path, const char *extension);

// Whether the file name in `path` ends with one of `extensions` (".bil"), in any case.
bool hasExtension(const char *path, std::initializer_list<const char *> extensions);
