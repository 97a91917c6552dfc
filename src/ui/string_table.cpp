/*
 * Turns numeric ids into the operator's texts and fills in the texts that take one argument. Both
 * FormatString overloads get their format through LoadString, so an id without an entry produces
 * an empty text rather than a failure. The texts are string literals, so a returned pointer stays
 * valid for the whole program and is not to be freed.
 */
#include "ui/string_table.h"

#include <cstdio>

#ifndef COMFLASH_VERSION
#error "COMFLASH_VERSION comes from the build's project version"
#endif

namespace {

struct StringEntry {
    int id;
    const char* text;
};

// Every text the operator sees, by number, blanks included.
constexpr StringEntry Strings[] = {
    {2, "Update %s"},
    {3, "Exiting this application while a download is in progress is not recommended. Are you sure you want to exit?"},
    {4, " English keyboard is selected."},
    {6, " Japanese keyboard is selected."},
    {7, " French keyboard is selected."},
    {8, " German keyboard is selected."},
    {9, " Danish keyboard is selected."},
    {10, " Dutch keyboard is selected."},
    {11, " Spanish keyboard is selected."},
    {12, " Italian keyboard is selected."},
    {13, " COM%d is now the current serial port."},
    {14, " Ready       "},
    {15, " Loading Application Firmware       "},
    {16, " Rebooting                "},
    {18, " Loading Graphics Chip         "},
    {23, " Update complete                 "},
    {24, " No Update Performed"},
    {25, " ERROR: Invalid product connected!"},
    {26, " ERROR: No product connected!"},
    {27, " Unable to open COM%d"},
    {28, " Identifying Product"},
    {30, "COM %d"},
    {31, "Load"},
    {32, "Done"},
    {34, "English"},
    {36, "Japanese"},
    {37, "French"},
    {38, "German"},
    {39, "Danish"},
    {40, "Dutch"},
    {41, "Spanish"},
    {42, "Italian"},
    {44, "Portuguese keyboard is selected."},
    {45, "Portuguese"},
    {46, "Loading Settings"},
    {47, "Loading Sub System Data"},
    {StrAppTitle, "Firmware Update Utility v" COMFLASH_VERSION},
};

}  // namespace

// Ids have gaps (5 and 17 are absent), so an id cannot serve as an array index: id 6 sits at index
// 3. If an id were entered twice, the first entry would win.
const char* LoadString(int id) {
    for (const auto& entry : Strings) {
        if (entry.id == id) return entry.text;
    }
    return "";
}

// The text behind the id must take an int, as id 13 does: value 3 gives " COM3 is now the current
// serial port.". A result of size or more means the text was cut.
int FormatString(char* buffer, int size, int id, int value) {
    return std::snprintf(buffer, static_cast<std::size_t>(size), LoadString(id), value);
}

// For texts with %s: id 2 with "45%" gives "Update 45%".
int FormatString(char* buffer, int size, int id, const char* value) {
    return std::snprintf(buffer, static_cast<std::size_t>(size), LoadString(id), value);
}
