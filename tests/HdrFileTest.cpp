/*
 * Feeds short header texts through a Stream to readHeaderFile and checks two outcomes: the
 * complete BILHeader read from a text it accepts, and the refusal of a text in which a keyword
 * lacks its value. Expected headers start from a default BILHeader, so a change to the struct's
 * defaults shows up here too. Headers are compared whole, and PrintTo spells out both sides when
 * they differ.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "grids/formats/HdrFile.h"
#include "tests/TestSupport.h"

// googletest finds this by argument-dependent lookup, so it stays outside the unnamed namespace
// below; moved in there, it would no longer be picked up for BILHeader. The int{} makes byteorder
// print as a number even if its type is a character type.
void PrintTo(const BILHeader &h, std::ostream *os) {
    *os << "{nrows " << h.nrows << ", ncols " << h.ncols << ", nbands " << h.nbands << ", nbits " << h.nbits
        << ", byteorder " << int{h.byteorder} << ", layout " << h.layout << ", skipbytes " << h.skipbytes
        << ", bandrowbytes " << h.bandrowbytes << ", totalrowbytes " << h.totalrowbytes << ", bandgapbytes "
        << h.bandgapbytes << ", nodata " << h.nodata << "}";
}

namespace {

// The defaults with a few fields changed.
template <typename Change>
BILHeader with(Change change) {
    // Fields that the change leaves alone are still compared, so a row also checks that its text
    // sets nothing else.
    BILHeader header;
    change(header);
    return header;
}

// Row sizes follow from the values that stand after the last line: ncols 10, cellsize 30, layout
// bil gives 40 bytes, because cellsize set nbits to 32 and the later layout line brought back a
// layout with derived rows. Where two lines set the same field the later one wins, as nbits 16
// after cellsize 30 shows. A given bandrowbytes feeds the total: 102 with one band gives 102, not
// the 100 that ncols alone would.
TEST(HdrFileTest, ParsesDefaultsAndDerivesRowSizes) {
    struct Case {
        const char *name;
        std::string text;
        BILHeader expected;
    } cases[] = {
        {"empty header", "", BILHeader{}},
        {"upper case keywords", "NROWS 200\nNCOLS 300\nNBITS 16\n", with([](BILHeader &h) {
             // 300 cells of 16 bits are 4800 bits, or 600 bytes; with the default single band the
             // total is the same.
             h.nrows = 200, h.ncols = 300, h.nbits = 16, h.bandrowbytes = 600, h.totalrowbytes = 600;
         })},
        {"three bands", "ncols 100\r\nnbands 3\r\n",
         with([](BILHeader &h) { h.ncols = 100, h.nbands = 3, h.bandrowbytes = 100, h.totalrowbytes = 300; })},
        {"bits round up to bytes", "ncols 10\nnbits 1\n",
         with([](BILHeader &h) { h.ncols = 10, h.nbits = 1, h.bandrowbytes = 2, h.totalrowbytes = 2; })},
        {"BIP derives the total only", "ncols 10\nnbands 3\nnbits 4\nlayout bip\n", with([](BILHeader &h) {
             // Bits of all bands are summed before rounding: 10 x 3 x 4 = 120 bits, 15 bytes.
             // bandrowbytes keeps its default.
             h.ncols = 10, h.nbands = 3, h.nbits = 4, h.layout = kLayoutBIP, h.totalrowbytes = 15;
         })},
        {"BSQ derives nothing and keeps its gap", "ncols 10\nlayout BSQ\nbandgapbytes 8\n",
         with([](BILHeader &h) { h.ncols = 10, h.layout = kLayoutBSQ, h.bandgapbytes = 8; })},
        {"BSQ keeps given sizes", "ncols 10\nlayout bsq\nbandrowbytes 12\ntotalrowbytes 40\n",
         with([](BILHeader &h) { h.ncols = 10, h.layout = kLayoutBSQ, h.bandrowbytes = 12, h.totalrowbytes = 40; })},
        {"a gap outside BSQ ends as 0", "ncols 10\nbandgapbytes 8\n",
         with([](BILHeader &h) { h.ncols = 10, h.bandrowbytes = 10, h.totalrowbytes = 10; })},
        {"row sizes of 0 count as absent", "ncols 10\nbandrowbytes 0\ntotalrowbytes 0\n",
         with([](BILHeader &h) { h.ncols = 10, h.bandrowbytes = 10, h.totalrowbytes = 10; })},
        {"given row sizes are kept", "ncols 100\nbandrowbytes 102\n",
         with([](BILHeader &h) { h.ncols = 100, h.bandrowbytes = 102, h.totalrowbytes = 102; })},
        {"nodata keywords", "nodata_value -32768\n", with([](BILHeader &h) { h.nodata = -32768.0f; })},
        {"NODATA", "NODATA -32768\n", with([](BILHeader &h) { h.nodata = -32768.0f; })},
        {"NoDataValue", "NoDataValue 5.5\n", with([](BILHeader &h) { h.nodata = 5.5f; })},
        {"nodat is no keyword", "nodat -1\nnrows 4\n", with([](BILHeader &h) { h.nrows = 4; })},
        {"byteorder M", "byteorder M\n", with([](BILHeader &h) { h.byteorder = 1; })},
        {"byteorder m", "byteorder m\n", with([](BILHeader &h) { h.byteorder = 1; })},
        {"byteorder MSBFIRST", "byteorder MSBFIRST 7\nnrows 2\n",
         with([](BILHeader &h) { h.byteorder = 1, h.nrows = 2; })},
        {"byteorder I", "byteorder I\n", BILHeader{}},
        {"byteorder LSBFIRST", "byteorder LSBFIRST\n", BILHeader{}},
        {"byteorder x", "byteorder M\nbyteorder x\n", BILHeader{}},
        {"unknown layout keeps the last", "layout bip\nlayout foo\n",
         with([](BILHeader &h) { h.layout = kLayoutBIP; })},
        {"bipx is bip, x a token of its own", "layout bipx 5\nnrows 7\n",
         with([](BILHeader &h) { h.layout = kLayoutBIP, h.nrows = 7; })},
        {"cellsize marks a float grid", "ncols 10\ncellsize 30\n",
         with([](BILHeader &h) { h.ncols = 10, h.nbits = 32, h.layout = kLayoutFloatGrid; })},
        {"cellsize without a number", "cellsize abc\n",
         with([](BILHeader &h) { h.nbits = 32, h.layout = kLayoutFloatGrid; })},
        {"nbits after cellsize", "ncols 10\ncellsize 30\nnbits 16\n",
         with([](BILHeader &h) { h.ncols = 10, h.nbits = 16, h.layout = kLayoutFloatGrid; })},
        {"layout after cellsize", "ncols 10\ncellsize 30\nlayout bil\n",
         with([](BILHeader &h) { h.ncols = 10, h.nbits = 32, h.bandrowbytes = 40, h.totalrowbytes = 40; })},
        {"a value that is no number", "nrows 5\nnrows abc def\nncols 3\n",
         with([](BILHeader &h) { h.nrows = 5, h.ncols = 3, h.bandrowbytes = 3, h.totalrowbytes = 3; })},
        {"keywords split after 13 characters", "totalrowbytesx 99\nncols 4\n",
         with([](BILHeader &h) { h.ncols = 4, h.bandrowbytes = 4, h.totalrowbytes = 4; })},
        {"the last occurrence wins", "nrows 1\nnrows 2\n", with([](BILHeader &h) { h.nrows = 2; })},
        {"unknown lines are passed over", "BANDGAPBYTES\nulxmap 12 nrows 9\nxdim 1\n\n\nnrows 3\n",
         with([](BILHeader &h) { h.nrows = 3; })},
        {"counts beyond 32 bits", "nrows 99999999999\nncols -1\nnbands 0\n", with([](BILHeader &h) {
             // Both counts end at the 32-bit maximum. The row size matches arithmetic that wraps
             // at 32 bits: 4294967295 x 8 + 7 leaves 4294967295, and an eighth of that is
             // 536870911. With 0 bands the total stays 0.
             h.nrows = 4294967295u, h.ncols = 4294967295u, h.nbands = 0, h.bandrowbytes = 536870911u;
         })},
    };
    for (const Case &c : cases) {
        Stream stream = streamOf(c.text);
        BILHeader header;
        // Success is expected even for an empty text or a value that is no number.
        EXPECT_TRUE(readHeaderFile(stream, header)) << c.name;
        EXPECT_EQ(header, c.expected) << c.name;
    }
}

// A missing value fails the whole read, unlike an unreadable one: "nrows abc" above is accepted
// and keeps the earlier count.
TEST(HdrFileTest, FailsWhereAValueIsDue) {
    // A valid line before the fault does not save the text, and a space or carriage return is no
    // value. Case matters for bandgapbytes: in capitals, the test above has it passed over as
    // unknown.
    for (const char *text : {"nrows", "ncols 10\nnrows\n", "nbits ", "byteorder\n", "layout", "cellsize",
                             "nodata_value \r\n", "skipbytes", "bandrowbytes", "totalrowbytes", "bandgapbytes"}) {
        Stream stream = streamOf(text);
        BILHeader header;
        // Only the result is checked; what the header holds after a failure is left open.
        EXPECT_FALSE(readHeaderFile(stream, header)) << text;
    }
}

}  // namespace
