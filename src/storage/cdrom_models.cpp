// CD-ROM drive models and speeds.
#include "storage/cdrom_models.h"

#include <cstring>

// Two constant tables and the searches over them turn a drive or speed choice into the data that
// belongs to it. Model lookups go name to row to field, and the row number is what callers keep.
// Both name spaces, display and configuration, run through the same search, so converting one to
// the other is a lookup followed by reading the other column. Nothing here reports failure: an
// unknown model name becomes row 0, and an unknown speed multiple the last speed row.
const cd_model_t cd_models[CD_MODEL_COUNT] = {
    {"Tavo", "TavoCD v1.0", "53R141", "TavoCD", "1.0", "", "v1.0", "TavoCD", "TavoCD", "tavocd", 0, -1},
    {"AZT", "AZT 46802I v1.15", "53R141", "46802I", "1.15", "", "v1.15", "CDA46802I", "AZT CDA 468-02I (4X)",
     "azt_cda_468_02i_4x", 1, 4},
    {"NEC", "NEC CDR-1300A 1.05", "63K3320T113", "CDR-1300A", "1.05", "", "v1.05", "CDR-1300A",
     "NEC CDR-1300A (6X)", "cdr1300a", 1, 6},
    {"Sony", "Sony CDU311 3.0h", "5345074", "CD-ROM CDU311", "3.0h", "", "3.0h", "SONY CDU311", "Sony CDU311 (8X)",
     "cdu311", 1, 8},
    {"Toshiba", "Toshiba XM-5702B TA70", "784P009803", "CD-ROM XM-5702B", "TA70", "", "TA70", "TOSHIBA XM-5702B",
     "Toshiba XM-5702B (12X)", "xm5702b", 1, 12},
    {"GoldStar", "GoldStar CRD-8160B 3.14", "11S02K1151ZJ13VG108019", "CD-ROM CRD-8160B", "3.14", "", "3.14",
     "GOLDSTAR CRD-8160B", "GoldStar CRD-8160B (16X)", "crd-8160b", 1, 16},
    {"MATSHITA", "Matshita CR-587-B 7S13", "8307DDB76196", "CR-587", "7S13", "", "7S13", "MATSHITA CR-587-B",
     "Creative CR-587-B (24X)", "cr-587-b", 1, 24},
    {"MATSHITA", "Matshita CR-588-B LS15", "8516DFA30742", "CR-588-B", "LS15", "", "LS15", "MATSHITA CR-588-B",
     "Creative CR-588-B (32X)", "cr-588-b", 1, 32},
    {"BTC", "BTC BCD36XH U1.0", "P81729496", "CD-ROM BCD36XH", "U1.0", "", "U1.0", "BCD36XH", "BTC BCD36XH (36X)",
     "bcd36xh", 1, 36},
    {"Philips", "Philips PCA403CD U31P", "P66839-20942 B1", "CD-ROM PCA403CD", "U31P", "", "U31P",
     "PHILIPS PCA403CD", "Philips PCA403CD (40X)", "pca403cd", 1, 40},
    {"Mitsumi", "Mitsumi CRMC-FX4820T D02A", "10600125426", "CRMC-FX4820T", "D02A", "", "D02A",
     "MITSUMI CRMC-FX4820T", "Mitsumi CRMC-FX4820T (48X)", "crmc-fx4820t", 1, 48},
    {"KENWOOD", "KENWOOD UCR-421 208E", "9Z18612480", "CD-ROM UCR-421", "208E", "", "208E", "KENWOOD UCR-421",
     "Kenwood True-X UCR-421 (72X)", "ucr421", 1, 72},
};

// Kept in ascending order of multiple with the highest last, because cd_speed_row falls back to
// the final row: a speed of 5 is not listed and so gets the 72 row, with 45 ms base and 270 ms
// span.
const int cd_speeds[CD_SPEED_COUNT][3] = {
    {1, 240, 1446}, {2, 160, 1000}, {3, 150, 900}, {4, 112, 675}, {6, 112, 675}, {8, 112, 675},
    {12, 75, 400},  {16, 58, 350},  {20, 50, 300}, {24, 45, 270}, {32, 45, 270}, {36, 45, 270},
    {40, 50, 300},  {44, 50, 300},  {48, 50, 300}, {52, 45, 270}, {56, 45, 270}, {72, 45, 270},
};

// Points into the table instead of holding a copy, so cd_model_row maps it straight back to row 0.
const char *cd_model = cd_models[0].name;
int cd_speed = 24;

namespace {

// Names are compared over at most this many characters.
constexpr size_t NAME_COMPARE = 40;

const cd_model_t &row_or_first(int row) { return cd_models[(row >= 0 && row < CD_MODEL_COUNT) ? row : 0]; }

// The first match wins. A result of 0 can mean either a match on row 0 or no match, and callers
// cannot tell the two apart.
int find_row(const char *name, bool by_config_name)
{
    if (!name)
        return 0;
    for (int row = 0; row < CD_MODEL_COUNT; row++) {
        const char *candidate = by_config_name ? cd_models[row].config_name : cd_models[row].name;
        // Case-sensitive, and shorter names must match to their end: "cdu31" does not find
        // "cdu311".
        if (!strncmp(candidate, name, NAME_COMPARE))
            return row;
    }
    return 0;
}

} // namespace

int cd_model_row(const char *name) { return find_row(name, false); }

int cd_speed_row(int speed)
{
    // The last row needs no test, since a match there and a miss both return 17.
    for (int row = 0; row < CD_SPEED_COUNT - 1; row++) {
        if (cd_speeds[row][0] == speed)
            return row;
    }
    return CD_SPEED_COUNT - 1;
}

// For example "cdu311" is found in row 3 and yields "Sony CDU311 (8X)".
const char *cd_model_from_config(const char *name) { return cd_models[find_row(name, true)].name; }
const char *cd_model_to_config(const char *name) { return cd_models[find_row(name, false)].config_name; }
const char *cd_get_config_model(int row) { return row_or_first(row).config_name; }
const char *cd_get_model(int row) { return row_or_first(row).name; }
int cd_get_model_interfaces(int row) { return row_or_first(row).interfaces; }
int cd_get_model_speed(int row) { return row_or_first(row).speed; }
// A bad row reads as row 0, multiple 1, whereas cd_speed_row sends a bad multiple to the other end
// of the table.
int cd_get_speed(int row) { return cd_speeds[(row >= 0 && row < CD_SPEED_COUNT) ? row : 0][0]; }
