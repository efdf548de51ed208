/*
 * Builds one JSON object from a grid's facts. Size, value range, nodata and units are taken
 * straight from the facts; the position fields need a georeference, from which placeGrid works out
 * bounds and CRS.
 */
#include "geo/GeoFields.h"

#include <cmath>

#include "geo/Placement.h"

namespace {

nlohmann::json textOrNull(const std::string &text) { return text.empty() ? nlohmann::json() : nlohmann::json(text); }

}  // namespace

nlohmann::json geoFields(const GridFacts &facts) {
    // Every key is set here, so the early return below still gives the full set.
    nlohmann::json fields = {
        {"columns", facts.columns},
        {"rows", facts.rows},
        {"geotransform", nullptr},
        {"registration", nullptr},
        {"bounds", nullptr},
        {"cell_size", nullptr},
        {"crs_wkt", nullptr},
        {"crs_name", nullptr},
        {"epsg", nullptr},
        {"wgs84_bounds", nullptr},
        {"value_range", nullptr},
        {"nodata", nullptr},
        {"units", textOrNull(facts.units)},
        {"georeference_source", nullptr},
        {"crs_source", nullptr},
        {"georeference_problem", textOrNull(facts.noGeoreference)},
    };
    if (facts.valueRange) fields["value_range"] = {facts.valueRange->minimum, facts.valueRange->maximum};
    // JSON has no NaN: the library would write it as null, which here means no nodata value.
    if (facts.nodata)
        fields["nodata"] = std::isnan(*facts.nodata) ? nlohmann::json("nan") : nlohmann::json(*facts.nodata);
    if (!facts.georeference) return fields;
    const Georeference &georeference = *facts.georeference;
    const auto &t = georeference.transform;
    const Placement placement = placeGrid(georeference, facts.columns, facts.rows);
    fields["geotransform"] = t;
    fields["registration"] = georeference.registration == Registration::point ? "point" : "area";
    fields["bounds"] = placement.bounds;
    // Lengths of the column and row steps, so rotation and sign drop out: t[1] = 3, t[4] = 4 gives
    // 5.
    fields["cell_size"] = {std::hypot(t[1], t[4]), std::hypot(t[2], t[5])};
    fields["crs_wkt"] = textOrNull(placement.crsWkt);
    fields["crs_name"] = textOrNull(placement.crsName);
    if (placement.epsg) fields["epsg"] = *placement.epsg;
    if (placement.wgs84Bounds) fields["wgs84_bounds"] = *placement.wgs84Bounds;
    fields["georeference_source"] = textOrNull(georeference.source);
    // A CRS that gave no WKT has no source reported either.
    fields["crs_source"] = textOrNull(placement.crsWkt.empty() ? std::string() : georeference.crs.source);
    // Replaces the noGeoreference text set above, with null if placing met no problem.
    fields["georeference_problem"] = textOrNull(placement.problem);
    return fields;
}
