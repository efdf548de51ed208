/*
 * Fills one table of PROJ function pointers on first use; both public functions read that same
 * result, so a failed load is remembered, not retried.
 */
#include "geo/ProjLibrary.h"

#include <dlfcn.h>

namespace {

struct Loaded {
    ProjLibrary functions{};
    bool found = false;  // every function
    std::string problem;
};

// Loads the library and finds each function, once; the library stays loaded.
Loaded load() {
    Loaded loaded;
    // RTLD_NOW makes unresolved symbols fail here, where the reason can be kept, rather than at a
    // later call.
    void *library = dlopen(GRIDS_PROJ_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char *why = dlerror();
        loaded.problem = std::string("PROJ cannot be loaded: ") + (why != nullptr ? why : GRIDS_PROJ_SONAME);
        return loaded;
    }
// The first missing name returns early, leaving found false even though earlier pointers are set.
#define GRIDS_PROJ_FIND(name)                                                           \
    loaded.functions.name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name)); \
    if (loaded.functions.name == nullptr) {                                             \
        loaded.problem = "PROJ (" GRIDS_PROJ_SONAME ") has no " #name;                  \
        return loaded;                                                                  \
    }
    GRIDS_PROJ_FUNCTIONS(GRIDS_PROJ_FIND)
#undef GRIDS_PROJ_FIND
    loaded.found = true;
    return loaded;
}

const Loaded &loaded() {
    // Threads racing here wait until the one running load() finishes.
    static const Loaded state = load();
    return state;
}

}  // namespace

const ProjLibrary *projLibrary() {
    const Loaded &state = loaded();
    // Points into the static, so callers must not free it.
    return state.found ? &state.functions : nullptr;
}

std::string projLibraryProblem() { return loaded().problem; }
