/*
 * Checks the text-building parts of the export on their own, without files, a table or a host: the
 * lookup from code to format, the cleaning of names, the progress line and the row each format
 * writes. The functions under test append to a string or return a value, so each case is an input
 * beside its exact result.
 */
#include <gtest/gtest.h>

#include <string>

#include "export/export_layout.h"

namespace {

using tq::ExportFormat;

TEST(ExportFormatCode, TheCodesExactlyAndNothingElse) {
    const std::pair<const char*, ExportFormat> known[] = {
        {"tq", ExportFormat::Tq},           {"blackice", ExportFormat::BlackIce}, {"gnumorph", ExportFormat::GnuMorph},
        {"kerio4", ExportFormat::Kerio4},   {"kerio51x", ExportFormat::Kerio51x}, {"outpost2", ExportFormat::Outpost2},
        {"sygate", ExportFormat::Sygate},   {"za4", ExportFormat::Za4},           {"nft", ExportFormat::Nft},
        {"ipset", ExportFormat::Ipset},     {"cidr", ExportFormat::Cidr},         {"dat", ExportFormat::Dat},
        {"p2p", ExportFormat::P2p},
    };
    for (const auto& [code, format] : known) EXPECT_EQ(tq::exportFormatFromCode(code), format) << code;
    // The lookup neither trims nor ignores case, and a near miss such as "tq " or "za4\r" gives no
    // value rather than the closest format.
    for (const char* code : {"", "TQ", "Tq", "tq ", " tq", "za", "za4\r", "kerio5", "gnucleus", "morpheus", "blackIce",
                             "NFT", "nftables", "iptables", "CIDR", "p2p\n"})
        EXPECT_FALSE(tq::exportFormatFromCode(code).has_value()) << '"' << code << '"';
}

TEST(ExportCleanName, AmpersandBecomesAndQuotesGoRestStays) {
    const std::pair<const char*, const char*> cases[] = {
        {"Acme & Sons", "Acme and Sons"},
        {"A&B", "AandB"},
        {"&&", "andand"},
        {"say \"hi\"", "say hi"},
        {"\"&\"", "and"},
        {"\"\"", ""},
        {"", ""},
        {"<a href='x'>&amp;", "<a href='x'>andamp;"},
        {"Caf\xE9 \x80\xFF", "Caf\xE9 \x80\xFF"}, // code-page bytes pass untouched
        {"trailing&", "trailingand"},
    };
    for (const auto& [name, clean] : cases) {
        // The starting "x" shows that the function appends to the string and does not overwrite
        // what is there.
        std::string out = "x";
        tq::appendCleanName(out, name);
        EXPECT_EQ(out, std::string("x") + clean) << name;
    }
}

TEST(ExportProgressText, SavingForOwnFormatExportingForTheRest) {
    EXPECT_EQ(tq::progressText(ExportFormat::Tq, 10, 25), "Status: SAVING... (10/25)");
    EXPECT_EQ(tq::progressText(ExportFormat::Za4, 1000000, 1000000), "Status: EXPORTING... (1000000/1000000)");
    // The count may be larger than the total, as when rows are removed during an export; both
    // numbers are printed as given.
    EXPECT_EQ(tq::progressText(ExportFormat::GnuMorph, 20, 3), "Status: EXPORTING... (20/3)");
}

// Which formats carry the raw name, the clean name, or none, for a name that holds
// every character the clean name treats.
TEST(ExportLayoutNames, EachFormatUsesItsOwnFormOfTheName) {
    // The raw form keeps "&" and the quotes; the clean form is "Acme and Sons <x>", so a fragment
    // fits only one of them.
    const std::string name = "Acme & \"Sons\" <x>";
    struct Case {
        ExportFormat format;
        const char* expectedFragment; // nullptr: the name is not written at all
    };
    const Case cases[] = {
        {ExportFormat::Tq, "Acme & \"Sons\" <x>:1.2.3.4-1.2.3.5\r\n"},
        {ExportFormat::GnuMorph, ":Acme & \"Sons\" <x>:\r\n"},
        {ExportFormat::Outpost2, "#Acme & \"Sons\" <x>\r\n"},
        {ExportFormat::Kerio4, "<variable name=\"Description\">Acme and Sons <x></variable>\r\n"},
        {ExportFormat::Kerio51x, "<variable name=\"Description\">Acme and Sons <x></variable>\r\n"},
        {ExportFormat::Za4, " description=\"Acme and Sons <x>\"/>\r\n"},
        {ExportFormat::BlackIce, nullptr},
        {ExportFormat::Sygate, nullptr},
    };
    for (const auto& c : cases) {
        std::string out;
        // The row is built alone, without the format's heading or closing lines, so a search for
        // the fragment is enough.
        tq::ExportLayout(c.format, "2004-05-06", "07:08:09").appendRow(out, 1, name, "1.2.3.4", "1.2.3.5");
        if (c.expectedFragment) {
            EXPECT_NE(out.find(c.expectedFragment), std::string::npos) << static_cast<int>(c.format) << ": " << out;
        } else {
            // Both words occur in the raw and in the clean form, so finding neither rules out both
            // forms.
            EXPECT_EQ(out.find("Acme"), std::string::npos) << out;
            EXPECT_EQ(out.find("Sons"), std::string::npos) << out;
        }
    }
}

} // namespace
