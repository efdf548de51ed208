/*
 * Opens libtiff at run time, at most once per process, and hands out a table of its functions. One
 * mutex-guarded state serves all three entry points, and a failed attempt is remembered, not
 * repeated. Settling closes the door on later loading, so it must come before the process loses
 * the ability to open libraries.
 */
#include "grids/formats/TiffLibrary.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace {

struct Loading {
    std::mutex mutex;
    bool tried = false;
    bool settled = false;
    TiffLibrary functions{};
    // Points at `functions` only once every name is found, so callers never see a half-filled
    // table.
    const TiffLibrary *loaded = nullptr;
    std::string problem;
};

Loading &loading() {
    static Loading state;
    return state;
}

// Loads the library and finds each function, once; the library stays loaded.
void load(Loading &state) {
    // Set before anything can fail, so that an early return still counts as the one attempt.
    state.tried = true;
    void *library = dlopen(GRIDS_TIFF_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char *why = dlerror();
        state.problem = std::string("libtiff cannot be loaded: ") + (why != nullptr ? why : GRIDS_TIFF_SONAME);
        return;
    }
#define GRIDS_TIFF_FIND(name)                                                          \
    state.functions.name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name)); \
    if (state.functions.name == nullptr) {                                             \
        state.problem = "libtiff (" GRIDS_TIFF_SONAME ") has no " #name;               \
        return;                                                                        \
    }
    GRIDS_TIFF_FUNCTIONS(GRIDS_TIFF_FIND)
#undef GRIDS_TIFF_FIND
    state.loaded = &state.functions;
}

}  // namespace

const TiffLibrary *tiffLibrary() {
    Loading &state = loading();
    const std::lock_guard lock(state.mutex);
    if (!state.tried && !state.settled) load(state);
    return state.loaded;
}

void settleTiffLibrary(bool loadNow) {
    Loading &state = loading();
    const std::lock_guard lock(state.mutex);
    if (loadNow && !state.tried) load(state);
    // A load that was tried keeps its own outcome, success or dlopen's words.
    if (!state.tried) state.problem = "libtiff was not loaded before the reading was confined";
    state.settled = true;
}

// Empty after a successful load, and before any attempt or settling.
std::string tiffLibraryProblem() {
    Loading &state = loading();
    const std::lock_guard lock(state.mutex);
    return state.problem;
}
