#include "geo/Placement.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "geo/ProjLibrary.h"
#include "grids/ReadRaster.h"

namespace {

// The smallest confidence at which an EPSG code PROJ finds for a CRS is taken as its: 70 is
// "equivalent, another name", what a .prj's ESRI names or a built CRS get.
constexpr int kLeastConfidence = 70;
// Points on each edge of the footprint that are transformed, as GDAL and rasterio take.
constexpr int kDensifyPoints = 21;

// PROJ's functions, for code that holds a context: only a loaded PROJ gives one.
const ProjLibrary &proj() { return *projLibrary(); }

// This thread's PROJ context: no network, no log lines. None when PROJ cannot be loaded.
class Context {
public:
    Context() : context_(projLibrary() != nullptr ? proj().proj_context_create() : nullptr) {
        if (context_ == nullptr) return;
        proj().proj_log_func(context_, nullptr, [](void *, int, const char *) {});
        proj().proj_context_set_enable_network(context_, 0);
    }
    ~Context() {
        if (context_ != nullptr) proj().proj_context_destroy(context_);
    }
    Context(const Context &) = delete;
    Context &operator=(const Context &) = delete;
    PJ_CONTEXT *get() const { return context_; }

private:
    PJ_CONTEXT *context_;
};

// Why this thread has no context.
std::string noContextReason() { return projLibrary() != nullptr ? "PROJ cannot make a context" : projLibraryProblem(); }

PJ_CONTEXT *threadContext() {
    thread_local Context context;
    return context.get();
}

struct Destroy {
    void operator()(PJ *object) const { proj().proj_destroy(object); }
};
using Object = std::unique_ptr<PJ, Destroy>;

// The EPSG code of the State Plane zone "NAD83 0403 metres" (statePlaneStatement): PROJ's
// database names each zone's CRS by ESRI's name as well ("NAD_1983_StatePlane_California_III_
// FIPS_0403", "..._Feet" in US survey feet; NAD27's are in feet), by which its FIPS code finds
// it. Read only; none when the database or the zone is not there.
std::optional<std::int32_t> statePlaneCode(PJ_CONTEXT *context, const std::string &zone) {
    char datum[6] = {};
    int fips = 0;
    char unit[8] = {};
    if (std::sscanf(zone.c_str(), "NAD%2[0-9] %4d %7s", datum, &fips, unit) != 3) return std::nullopt;
    const std::string year(datum);
    const bool feet = std::string(unit) == "feet";
    // NAD27's zones are in feet only.
    if ((year != "27" && year != "83") || (year == "27" && !feet)) return std::nullopt;
    // LIKE's pattern: ESRI's name with any state and zone words, its own underscores escaped.
    char name[80];
    std::snprintf(name, sizeof name, "NAD\\_19%s\\_StatePlane\\_%%\\_FIPS\\_%04d%s", year.c_str(), fips,
                  year == "83" && feet ? "\\_Feet" : "");
    const char *path = proj().proj_context_get_database_path(context);
    sqlite3 *database = nullptr;
    if (path == nullptr || sqlite3_open_v2(path, &database, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(database);
        return std::nullopt;
    }
    std::optional<std::int32_t> code;
    sqlite3_stmt *query = nullptr;
    if (sqlite3_prepare_v2(database,
                           "SELECT code FROM alias_name WHERE table_name = 'projected_crs' AND auth_name = 'EPSG' "
                           "AND source = 'ESRI' AND alt_name LIKE ?1 ESCAPE '\\' ORDER BY code",
                           -1, &query, nullptr) == SQLITE_OK &&
        sqlite3_bind_text(query, 1, name, -1, SQLITE_TRANSIENT) == SQLITE_OK) {
        int found = 0;
        while (sqlite3_step(query) == SQLITE_ROW) {
            const char *text = reinterpret_cast<const char *>(sqlite3_column_text(query, 0));
            char *end = nullptr;
            const long number = text != nullptr ? std::strtol(text, &end, 10) : 0;
            if (number > 0 && number < 1000000 && *end == '\0') {
                code = static_cast<std::int32_t>(number);
                ++found;
            }
        }
        // A FIPS code names one zone: several answers are none.
        if (found != 1) code.reset();
    }
    sqlite3_finalize(query);
    sqlite3_close(database);
    return code;
}

// The CRS `crs` states, or null with `problem` saying why.
Object createCrs(PJ_CONTEXT *context, const CrsStatement &crs, std::string &problem) {
    Object object;
    switch (crs.kind) {
    case CrsStatement::Kind::none:
        return nullptr;
    case CrsStatement::Kind::epsg:
        object.reset(proj().proj_create_from_database(context, "EPSG", std::to_string(crs.epsg).c_str(),
                                                      PJ_CATEGORY_CRS, 0, nullptr));
        if (!object) problem = "EPSG:" + std::to_string(crs.epsg) + " is no CRS PROJ knows";
        break;
    case CrsStatement::Kind::wkt: {
        PROJ_STRING_LIST warnings = nullptr;
        PROJ_STRING_LIST errors = nullptr;
        object.reset(proj().proj_create_from_wkt(context, crs.text.c_str(), nullptr, &warnings, &errors));
        proj().proj_string_list_destroy(warnings);
        if (!object) {
            problem = "the WKT of " + crs.source + " cannot be read";
            if (errors != nullptr && errors[0] != nullptr) problem += std::string(": ") + errors[0];
        }
        proj().proj_string_list_destroy(errors);
        break;
    }
    case CrsStatement::Kind::proj:
        object.reset(proj().proj_create(context, crs.text.c_str()));
        if (!object) problem = "PROJ cannot make a CRS of " + crs.source;
        break;
    case CrsStatement::Kind::statePlane:
        if (const std::optional<std::int32_t> code = statePlaneCode(context, crs.text)) {
            object.reset(proj().proj_create_from_database(context, "EPSG", std::to_string(*code).c_str(),
                                                          PJ_CATEGORY_CRS, 0, nullptr));
        }
        if (!object) problem = "PROJ's database knows no State Plane zone " + crs.text;
        break;
    }
    if (object && !proj().proj_is_crs(object.get())) {
        problem = crs.source + " states no CRS";
        object.reset();
    }
    return object;
}

// The EPSG code of `crs`: its own, or the single best PROJ finds equivalent to it.
std::optional<std::int32_t> epsgOf(PJ_CONTEXT *context, const PJ *crs) {
    const auto codeOf = [](const PJ *object) -> std::optional<std::int32_t> {
        const char *authority = proj().proj_get_id_auth_name(object, 0);
        const char *code = proj().proj_get_id_code(object, 0);
        if (authority == nullptr || code == nullptr || std::string(authority) != "EPSG") return std::nullopt;
        char *end = nullptr;
        const long number = std::strtol(code, &end, 10);
        if (*end != '\0' || number <= 0 || number > 999999) return std::nullopt;
        return static_cast<std::int32_t>(number);
    };
    if (const auto own = codeOf(crs)) return own;
    int *confidence = nullptr;
    PJ_OBJ_LIST *candidates = proj().proj_identify(context, crs, "EPSG", nullptr, &confidence);
    std::optional<std::int32_t> found;
    if (candidates != nullptr && confidence != nullptr) {
        const int count = proj().proj_list_get_count(candidates);
        int best = -1;
        bool tied = false;
        for (int i = 0; i < count; ++i) {
            if (confidence[i] > best) {
                best = confidence[i];
                tied = false;
                const Object candidate(proj().proj_list_get(context, candidates, i));
                found = candidate ? codeOf(candidate.get()) : std::nullopt;
            } else if (confidence[i] == best) {
                tied = true;
            }
        }
        if (best < kLeastConfidence || tied) found.reset();
    }
    proj().proj_int_list_destroy(confidence);
    proj().proj_list_destroy(candidates);
    return found;
}

// What PROJ makes of a stated CRS: worked out once a thread, since making a CRS from the
// database and finding the operations to WGS 84 takes milliseconds, and an archive holds
// many grids in one CRS.
struct ResolvedCrs {
    Object crs;
    std::string wkt, name;
    std::optional<std::int32_t> epsg;
    Object toWgs84;       // in longitude, latitude order; null when there is none
    std::string problem;  // why there is no CRS, or no operation to WGS 84
};

// The operation from `crs` to WGS 84 in longitude and latitude order, or null with
// `problem` saying why there is none.
Object operationToWgs84(PJ_CONTEXT *context, PJ *crs, std::string &problem) {
    if (const char *body = proj().proj_get_celestial_body_name(context, crs);
        body != nullptr && std::string(body) != "Earth") {
        problem = std::string("the CRS is of ") + body + ", not the Earth";
        return nullptr;
    }
    const Object wgs84(proj().proj_create_from_database(context, "EPSG", "4326", PJ_CATEGORY_CRS, 0, nullptr));
    const Object raw(wgs84 ? proj().proj_create_crs_to_crs_from_pj(context, crs, wgs84.get(), nullptr, nullptr)
                           : nullptr);
    Object operation(raw ? proj().proj_normalize_for_visualization(context, raw.get()) : nullptr);
    if (!operation) problem = "no transformation to WGS 84 is known for the CRS";
    return operation;
}

ResolvedCrs resolve(PJ_CONTEXT *context, const CrsStatement &statement) {
    ResolvedCrs resolved;
    resolved.crs = createCrs(context, statement, resolved.problem);
    if (!resolved.crs) return resolved;
    const char *options[] = {"MULTILINE=NO", nullptr};
    if (const char *wkt = proj().proj_as_wkt(context, resolved.crs.get(), PJ_WKT2_2019, options)) resolved.wkt = wkt;
    if (const char *name = proj().proj_get_name(resolved.crs.get())) resolved.name = name;
    resolved.epsg = statement.kind == CrsStatement::Kind::epsg ? std::optional(statement.epsg)
                                                               : epsgOf(context, resolved.crs.get());
    resolved.toWgs84 = operationToWgs84(context, resolved.crs.get(), resolved.problem);
    return resolved;
}

// This thread's resolved CRSs, by what stated them; forgotten all at once when many.
const ResolvedCrs &resolvedCrs(PJ_CONTEXT *context, const CrsStatement &statement) {
    constexpr std::size_t kRemembered = 64;
    thread_local std::map<std::tuple<int, std::int32_t, std::string>, ResolvedCrs> remembered;
    const auto key = std::make_tuple(static_cast<int>(statement.kind), statement.epsg, statement.text);
    if (const auto found = remembered.find(key); found != remembered.end()) return found->second;
    if (remembered.size() >= kRemembered) remembered.clear();
    return remembered.emplace(key, resolve(context, statement)).first->second;
}

// The grid's footprint in WGS 84 longitudes and latitudes: every edge of its box densified
// and transformed by `operation`; latitudes held to the poles, a span of a whole turn or
// more made -180..180. None when the points go nowhere.
std::optional<std::array<double, 4>> wgs84BoundsOf(PJ_CONTEXT *context, PJ *operation, const std::array<double, 4> &box,
                                                   std::string &problem) {
    double west = 0, south = 0, east = 0, north = 0;
    if (!proj().proj_trans_bounds(context, operation, PJ_FWD, box[0], box[1], box[2], box[3], &west, &south, &east,
                                  &north, kDensifyPoints)) {
        problem = "the grid's edges do not transform to WGS 84";
        return std::nullopt;
    }
    if (!std::isfinite(west) || !std::isfinite(south) || !std::isfinite(east) || !std::isfinite(north)) {
        problem = "the grid's edges do not transform to WGS 84";
        return std::nullopt;
    }
    south = std::clamp(south, -90.0, 90.0);
    north = std::clamp(north, -90.0, 90.0);
    if (west <= east && east - west >= 360.0) {
        west = -180.0;
        east = 180.0;
    }
    west = std::clamp(west, -180.0, 180.0);
    east = std::clamp(east, -180.0, 180.0);
    return std::array<double, 4>{west, south, east, north};
}

}  // namespace

Placement placeGrid(const Georeference &georeference, std::int32_t columns, std::int32_t rows) {
    Placement placement;
    const auto &t = georeference.transform;
    double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    for (const double column : {0.0, static_cast<double>(columns)}) {
        for (const double row : {0.0, static_cast<double>(rows)}) {
            const double x = t[0] + column * t[1] + row * t[2];
            const double y = t[3] + column * t[4] + row * t[5];
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
            minY = std::min(minY, y);
            maxY = std::max(maxY, y);
        }
    }
    placement.bounds = {minX, minY, maxX, maxY};
    placement.problem = georeference.crsProblem;
    if (georeference.crs.kind == CrsStatement::Kind::none) return placement;
    PJ_CONTEXT *context = threadContext();
    if (context == nullptr) {
        placement.problem = noContextReason();
        return placement;
    }
    const ResolvedCrs &crs = resolvedCrs(context, georeference.crs);
    if (!crs.problem.empty()) placement.problem = crs.problem;
    if (!crs.crs) return placement;
    placement.crsWkt = crs.wkt;
    placement.crsName = crs.name;
    placement.epsg = crs.epsg;
    if (crs.toWgs84)
        placement.wgs84Bounds = wgs84BoundsOf(context, crs.toWgs84.get(), placement.bounds, placement.problem);
    return placement;
}

std::string placingProblem() {
    PJ_CONTEXT *context = threadContext();
    if (context == nullptr) return noContextReason();
    std::string problem;
    CrsStatement wgs84;
    wgs84.kind = CrsStatement::Kind::epsg;
    wgs84.epsg = 4326;
    if (!createCrs(context, wgs84, problem)) {
        const char *path = proj().proj_context_get_database_path(context);
        return "PROJ finds no WGS 84 in its database (" + std::string(path != nullptr ? path : "none found") + ")";
    }
    return {};
}

std::optional<EarthLocation> locateGrid(const char *path, const char *contentType) {
    std::int32_t columns = 0, rows = 0;
    GridFacts facts;
    if (identifyGrid(path, contentType, &columns, &rows, &facts) == nullptr || !facts.georeference) return std::nullopt;
    const Placement placement = placeGrid(*facts.georeference, facts.columns, facts.rows);
    if (!placement.wgs84Bounds) return std::nullopt;
    const auto [west, south, east, north] = *placement.wgs84Bounds;
    EarthLocation location;
    location.bounds = *placement.wgs84Bounds;
    location.latitude = (south + north) / 2;
    location.longitude = west <= east ? (west + east) / 2 : (west + east + 360.0) / 2;
    if (location.longitude > 180.0) location.longitude -= 360.0;
    return location;
}
