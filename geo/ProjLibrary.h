// PROJ, loaded by its soname the first time a grid is placed rather than with every program
// that may place one: with curl, TLS, SQLite and libtiff it is some 36 libraries, whose
// loading made every start of gridinfo 20 ms longer, for the runs that place nothing.
#pragma once

#include <proj.h>

#include <string>

// The functions of PROJ that the placing calls, with PROJ's own types.
#define GRIDS_PROJ_FUNCTIONS(X)         \
    X(proj_as_wkt)                      \
    X(proj_context_create)              \
    X(proj_context_destroy)             \
    X(proj_context_get_database_path)   \
    X(proj_context_set_enable_network)  \
    X(proj_create)                      \
    X(proj_create_crs_to_crs_from_pj)   \
    X(proj_create_from_database)        \
    X(proj_create_from_wkt)             \
    X(proj_destroy)                     \
    X(proj_get_celestial_body_name)     \
    X(proj_get_id_auth_name)            \
    X(proj_get_id_code)                 \
    X(proj_get_name)                    \
    X(proj_identify)                    \
    X(proj_int_list_destroy)            \
    X(proj_is_crs)                      \
    X(proj_list_destroy)                \
    X(proj_list_get)                    \
    X(proj_list_get_count)              \
    X(proj_log_func)                    \
    X(proj_normalize_for_visualization) \
    X(proj_string_list_destroy)         \
    X(proj_trans_bounds)

struct ProjLibrary {
#define GRIDS_PROJ_MEMBER(name) decltype(&::name) name;
    GRIDS_PROJ_FUNCTIONS(GRIDS_PROJ_MEMBER)
#undef GRIDS_PROJ_MEMBER
};

// PROJ's functions, the library loaded on the first call (from any thread); null when it
// cannot be loaded.
const ProjLibrary *projLibrary();

// Why projLibrary() gave null: dlopen's or dlsym's words.
std::string projLibraryProblem();
