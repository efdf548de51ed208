/*
 * Builds and checks the basic facts of where a grid lies. A header reader feeds its keys to
 * LowerLeft::take one by one, and georeferenceOf then turns what was gathered, with the row count,
 * into a transform or none. isUsableTransform is the common last test, also for world files.
 */
#include "grids/georef/GridFacts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

bool isUsableTransform(const std::array<double, 6> &transform) {
    if (!std::ranges::all_of(transform, [](double number) { return std::isfinite(number); })) return false;
    // A zero determinant means the two axes are parallel or one has no length, so the transform
    // could not be inverted.
    const double determinant = transform[1] * transform[5] - transform[2] * transform[4];
    return std::isfinite(determinant) && determinant != 0.0;
}

std::optional<Georeference> georeferenceOf(const LowerLeft &lowerLeft, std::int32_t rows) {
    // cellSize overrules dx and dy when both forms were given.
    const std::optional<double> dx = lowerLeft.cellSize ? lowerLeft.cellSize : lowerLeft.dx;
    const std::optional<double> dy = lowerLeft.cellSize ? lowerLeft.cellSize : lowerLeft.dy;
    // Written as not greater than zero so that NaN is refused too.
    if (!dx || !dy || !(*dx > 0) || !(*dy > 0)) return std::nullopt;
    if (!(lowerLeft.xCorner || lowerLeft.xCentre) || !(lowerLeft.yCorner || lowerLeft.yCentre)) return std::nullopt;
    // A corner wins over a centre; a centre moves half a cell: 105 with cells of 10 gives a left
    // edge of 100.
    const double left = lowerLeft.xCorner ? *lowerLeft.xCorner : *lowerLeft.xCentre - *dx / 2;
    const double bottom = lowerLeft.yCorner ? *lowerLeft.yCorner : *lowerLeft.yCentre - *dy / 2;
    Georeference georeference;
    // The top edge is the bottom plus all rows: 100 with 50 rows of 10 gives 600.
    georeference.transform = northUp(left, bottom + rows * *dy, *dx, *dy);
    // One corner on either axis is enough to make the cells areas.
    georeference.registration = !lowerLeft.xCorner && !lowerLeft.yCorner ? Registration::point : Registration::area;
    georeference.source = "header";
    if (!isUsableTransform(georeference.transform)) return std::nullopt;
    return georeference;
}

bool LowerLeft::take(std::string_view key, double value) {
    // Keys match in lower case only. The value is stored unchecked, and a repeated key replaces
    // the earlier one.
    std::optional<double> *field = key == "xllcorner"   ? &xCorner
                                   : key == "xllcenter" ? &xCentre
                                   : key == "yllcorner" ? &yCorner
                                   : key == "yllcenter" ? &yCentre
                                   : key == "cellsize"  ? &cellSize
                                   : key == "dx"        ? &dx
                                   : key == "dy"        ? &dy
                                                        : nullptr;
    // The other spellings ArcGIS reads: xllcentre is no key of its, but some writers use it.
    if (field == nullptr && key == "xllcentre") field = &xCentre;
    if (field == nullptr && key == "yllcentre") field = &yCentre;
    if (field == nullptr) return false;
    *field = value;
    return true;
}

bool GridFacts::operator==(const GridFacts &other) const {
    // NaN differs from itself, so two NaN nodata values need their own test to count as equal.
    const auto sameNodata = [](const std::optional<double> &a, const std::optional<double> &b) {
        if (!a || !b) return a.has_value() == b.has_value();
        return *a == *b || (std::isnan(*a) && std::isnan(*b));
    };
    return columns == other.columns && rows == other.rows && georeference == other.georeference &&
           noGeoreference == other.noGeoreference && sameNodata(nodata, other.nodata) && units == other.units &&
           valueRange == other.valueRange && crsSection == other.crsSection;
}

CrsStatement statePlaneStatement(int datumYear, int fips, bool feet) {
    char text[32];
    // The FIPS code is padded to four digits: 27, 401 and feet give "NAD27 0401 feet".
    std::snprintf(text, sizeof text, "NAD%02d %04d %s", datumYear, fips, feet ? "feet" : "metres");
    CrsStatement crs;
    crs.kind = CrsStatement::Kind::statePlane;
    crs.text = text;
    return crs;
}
