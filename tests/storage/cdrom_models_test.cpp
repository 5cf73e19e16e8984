// CD-ROM drive model and speed lookups.
#include "storage/cdrom_models.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

// Checks the fixed drive model and speed tables through their lookup functions. A model can be
// reached by row, display name or configuration name, and the test shows that these lead to each
// other for every row. Whatever is not found falls back to row 0 for models and to the last listed
// row for speeds, so callers get a usable entry without an error check.
TEST(DriveModels, ConfigurationNamesAndDisplayNames)
{
    struct {
        const char *config;
        const char *name;
    } cases[] = {
        {"cdu311", "Sony CDU311 (8X)"},
        {"tavocd", "TavoCD"},
        {"ucr421", "Kenwood True-X UCR-421 (72X)"},
        {"crd-8160b", "GoldStar CRD-8160B (16X)"},
        {"no-such-drive", "TavoCD"},
        {"", "TavoCD"},
        {nullptr, "TavoCD"},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.config ? c.config : "(null)");
        EXPECT_STREQ(cd_model_from_config(c.config), c.name);
    }
    EXPECT_STREQ(cd_model_to_config("TavoCD"), "tavocd");
    EXPECT_STREQ(cd_model_to_config("Creative CR-588-B (32X)"), "cr-588-b");
    EXPECT_STREQ(cd_model_to_config("Unknown"), "tavocd");
    EXPECT_STREQ(cd_model_to_config(nullptr), "tavocd");
    EXPECT_STREQ(cd_get_config_model(0), "tavocd");

    // Every row round-trips through its configuration name, and names are unique.
    std::set<std::string> names, configs;
    for (int row = 0; row < CD_MODEL_COUNT; row++) {
        SCOPED_TRACE(row);
        EXPECT_STREQ(cd_model_from_config(cd_get_config_model(row)), cd_get_model(row));
        EXPECT_EQ(cd_model_row(cd_get_model(row)), row);
        // insert reports false in second when the name is already there. Uniqueness matters
        // because a lookup by name could reach only one of two equal rows.
        EXPECT_TRUE(names.insert(cd_get_model(row)).second);
        EXPECT_TRUE(configs.insert(cd_get_config_model(row)).second);
        EXPECT_STREQ(cd_models[row].atapi_serial, "");
        // Texts fit the fields they fill.
        EXPECT_LE(strlen(cd_models[row].vendor), 8u);
        // 8, 16 and 4 characters are the widths of the SCSI INQUIRY text fields; 8 and 40 are
        // those of the ATAPI identify data.
        EXPECT_LE(strlen(cd_models[row].product), 16u);
        EXPECT_LE(strlen(cd_models[row].revision), 4u);
        EXPECT_LE(strlen(cd_models[row].atapi_firmware), 8u);
        EXPECT_LE(strlen(cd_models[row].atapi_model), 40u);
    }
}

TEST(DriveModels, RowReadOuts)
{
    // Row 0 is the generic model and names no speed of its own, hence -1.
    EXPECT_EQ(cd_get_model_speed(0), -1);
    EXPECT_EQ(cd_get_model_interfaces(0), 0);
    EXPECT_EQ(cd_get_model_speed(3), 8);
    EXPECT_EQ(cd_get_model_interfaces(3), 1);
    EXPECT_EQ(cd_get_model_speed(11), 72);
    EXPECT_STREQ(cd_models[6].product, "CR-587");
    EXPECT_STREQ(cd_models[6].vendor, "MATSHITA");
    EXPECT_STREQ(cd_get_model(CD_MODEL_COUNT), "TavoCD"); // outside the table: row 0
    EXPECT_STREQ(cd_get_model(-1), "TavoCD");
    EXPECT_EQ(cd_model_row(nullptr), 0);
    EXPECT_EQ(cd_model_row("Sony CDU311 (8X)"), 3);
}

TEST(DriveSpeeds, RowLookupAndSeekConstants)
{
    // A listed speed gives its own row: 4 gives row 3, with 112 and 675. A speed not listed, such
    // as 10, 0, -3 or 1000, is not rounded to a neighbour but gives row 17, the entry for 72.
    struct {
        int speed, row, base, span;
    } cases[] = {
        {1, 0, 240, 1446}, {4, 3, 112, 675}, {12, 6, 75, 400}, {24, 9, 45, 270},  {40, 12, 50, 300},
        {72, 17, 45, 270}, {10, 17, 45, 270}, {0, 17, 45, 270}, {-3, 17, 45, 270}, {1000, 17, 45, 270},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.speed);
        int row = cd_speed_row(c.speed);
        EXPECT_EQ(row, c.row);
        EXPECT_EQ(cd_speeds[row][1], c.base);
        EXPECT_EQ(cd_speeds[row][2], c.span);
    }
    EXPECT_EQ(cd_get_speed(17), 72);
    EXPECT_EQ(cd_get_speed(8), 20);
    // These are the values before any configuration is applied, so no other test in the program
    // may leave them changed.
    EXPECT_EQ(cd_speed, 24);
    EXPECT_STREQ(cd_model, "TavoCD");
}

} // namespace
