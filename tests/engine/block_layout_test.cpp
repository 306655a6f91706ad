// docs/engine-blocks.md held to the engine's description of its blocks (block_layout.h): every
// word the page lists is one the engine reads, with the same kind, unit, range and default, every
// word the engine reads is on the page, and the meter record's offsets agree.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engines/riruv/block_layout.h"

namespace {

namespace layout = riruv::layout;
using layout::Kind;
using layout::Unit;

// Parses the Markdown page into tables and section texts, then compares them with the engine's
// layout description in both directions. ReadPage collects the tables; BlocksOf and WordsOf turn
// headings and first cells into block and word numbers, and CheckRow compares one word and records
// it in a set. Sections that only refer to the global banks are added to that set next, and last
// of all each word the engine knows must be in it. A second test compares the filter types and the
// meter offsets.
std::string Trim(const std::string& s) {
    const auto a = s.find_first_not_of(" \t");
    const auto b = s.find_last_not_of(" \t");
    // A blank string has no first non-space character, so it must return before substr is given
    // npos as a start.
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// Starts at index 1 to step over the leading bar, and a cell is stored only when its closing bar
// is met: "| 3 | float |" gives "3" and "float".
std::vector<std::string> Cells(const std::string& line) {
    std::vector<std::string> cells;
    std::string cell;
    for (std::size_t i = 1; i < line.size(); ++i) {
        if (line[i] == '|') {
            cells.push_back(Trim(cell));
            cell.clear();
        } else {
            cell += line[i];
        }
    }
    return cells;
}

// Cells in a row match the header by position. The separator row is not kept.
struct Table {
    std::string section; // the "###" heading above it ("" for none)
    std::string chapter; // the "##" heading above it
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
};

struct Page {
    std::vector<Table> tables;
    // "###" headings with the text beneath them, for sections that refer to another's table.
    std::map<std::string, std::string> sectionText;
};

// Reads line by line, with table as the state: null means outside a table, so the next line
// starting with a bar is taken as a header. Headings reached in between decide which section and
// chapter that table belongs to.
Page ReadPage() {
    std::ifstream in(QXT_ENGINE_BLOCKS_MD);
    EXPECT_TRUE(in) << QXT_ENGINE_BLOCKS_MD;
    Page page;
    std::string chapter, section, line;
    Table* table = nullptr;
    while (std::getline(in, line)) {
        if (line.rfind("## ", 0) == 0) {
            chapter = line.substr(3);
            // Without this, text and tables under a new chapter would be filed under the last
            // section of the chapter before.
            section.clear();
        } else if (line.rfind("### ", 0) == 0) {
            section = line.substr(4);
        } else if (!line.empty() && line[0] == '|') {
            if (!table) {
                page.tables.push_back({section, chapter, Cells(line), {}});
                // push_back may move the tables, so the pointer is taken afresh after each one. It
                // stays good while rows are added, since no table is pushed until it has been
                // reset to null.
                table = &page.tables.back();
                std::getline(in, line); // the separator row
                continue;
            }
            table->rows.push_back(Cells(line));
            continue;
        } else if (!section.empty()) {
            // Lines are joined with newlines, so a sentence searched for in this text must stand
            // on one line of the page.
            page.sectionText[section] += line + "\n";
        }
        // Reached by each line that is not part of a table, blank ones included; the table
        // branches skip it with continue.
        table = nullptr;
    }
    return page;
}

// "Block 25: bass management" -> {25}; "Blocks 32 to 39: EQ banks 0 to 7" -> {32, ..., 39}.
std::vector<std::uint32_t> BlocksOf(const std::string& section) {
    std::smatch m;
    static const std::regex one(R"(^Block (\d+):)"), many(R"(^Blocks (\d+) to (\d+):)");
    if (std::regex_search(section, m, many)) {
        std::vector<std::uint32_t> ids;
        for (auto b = std::stoul(m[1]); b <= std::stoul(m[2]); ++b)
            ids.push_back(static_cast<std::uint32_t>(b));
        return ids;
    }
    if (std::regex_search(section, m, one))
        return {static_cast<std::uint32_t>(std::stoul(m[1]))};
    // An empty list means the heading names no block, which the caller treats as a failure for a
    // word table.
    return {};
}

// "3", "0 to 7", or "3 + 4j" with j's range from the table's "band j (0 to 14)".
std::vector<std::uint32_t> WordsOf(const std::string& cell, const std::optional<int>& lastJ) {
    std::smatch m;
    static const std::regex run(R"(^(\d+) to (\d+)$)"), band(R"(^(\d+) \+ (\d+)j$)");
    std::vector<std::uint32_t> words;
    if (std::regex_match(cell, m, run)) {
        for (auto w = std::stoul(m[1]); w <= std::stoul(m[2]); ++w)
            words.push_back(static_cast<std::uint32_t>(w));
    } else if (std::regex_match(cell, m, band)) {
        // A missing range is reported here, and the loop condition then yields no words instead of
        // reading an empty optional. With lastJ 14, "3 + 4j" gives 3, 7 and so on up to 59.
        EXPECT_TRUE(lastJ) << cell << ": no range of j given";
        for (int j = 0; lastJ && j <= *lastJ; ++j)
            words.push_back(static_cast<std::uint32_t>(std::stoul(m[1]) + std::stoul(m[2]) * j));
    } else {
        // stoul throws on a cell that does not start with a number, which fails the test.
        words.push_back(static_cast<std::uint32_t>(std::stoul(cell)));
    }
    return words;
}

// The page's "Type, unit" column for a word of the description.
std::string TypeText(const layout::Word& d) {
    const std::map<Unit, std::string> units = {
        {Unit::Number, "float"},
        {Unit::Decibel, "float, dB"},
        {Unit::DecibelFullScale, "float, dBFS"},
        {Unit::DecibelPerDecibel, "float, dB/dB"},
        {Unit::Hertz, "float, Hz"},
        {Unit::Millisecond, "float, ms"},
        {Unit::Factor, "float, factor"},
        {Unit::SpeakerMode, "u32, see above"},
        {Unit::FilterType, "u32, see below"},
        {Unit::ChannelMask, "u32, channel mask"},
        {Unit::OnOff, "u32, 0 off, else on"},
        {Unit::Flag, "u32"},
    };
    // at() throws for a unit with no entry, so a new unit needs its wording added to this map.
    return units.at(d.unit);
}

// A number as the page writes it ("+24", "0.7071", "0xFFFFFFFF (all)") and the precision it
// was written to.
std::pair<double, double> NumberOf(const std::string& text) {
    std::string token = text.substr(0, text.find(' '));
    if (token.rfind("0x", 0) == 0)
        return {static_cast<double>(std::stoul(token, nullptr, 16)), 0.0};
    // The tolerance is half of the last written digit: "0.7071" has four decimals and gives
    // 0.00005, a whole number gives 0.5. Hex values get 0.
    const auto dot = token.find('.');
    const double step = dot == std::string::npos
                            ? 0.5
                            : 0.5 * std::pow(10.0, -static_cast<double>(token.size() - dot - 1));
    return {std::stod(token), step};
}

// Checks one row for one block and word. An ASSERT leaves only this function, so the caller goes
// on with the remaining words.
void CheckRow(const Table& t, const std::vector<std::string>& row, std::uint32_t b, std::uint32_t w,
              std::set<std::pair<std::uint32_t, std::uint32_t>>* seen) {
    // Keyed by column heading, so column order is free, and a column the table lacks reads as an
    // empty string.
    std::map<std::string, std::string> cell;
    for (std::size_t i = 0; i < t.header.size() && i < row.size(); ++i)
        cell[t.header[i]] = row[i];
    SCOPED_TRACE("block " + std::to_string(b) + " word " + std::to_string(w) + ": " +
                 cell["Meaning"]);
    seen->insert({b, w});
    const layout::Word* d = layout::Find(b, w);
    ASSERT_NE(d, nullptr) << "the page lists a word the engine does not read";
    // The column has two possible headings, depending on the table.
    const std::string type = cell.count("Type, unit") ? cell["Type, unit"] : cell["Type"];
    EXPECT_EQ(type, TypeText(*d));
    const std::string range = cell["Range"];
    if (d->ranged) {
        std::smatch m;
        ASSERT_TRUE(std::regex_search(range, m, std::regex(R"(^([-+]?[\d.]+) to ([-+]?[\d.]+))")))
            << "no range: " << range;
        // Limits are compared exactly, unlike float defaults, so the page must write them in full.
        EXPECT_EQ(std::stod(m[1]), d->min);
        EXPECT_EQ(std::stod(m[2]), d->max);
    } else {
        EXPECT_EQ(range, "") << "the engine takes any value";
    }
    const auto [def, step] = NumberOf(cell["Default"]);
    // A float default may be rounded on the page, so it is compared within its written precision;
    // the other kinds must match exactly.
    if (d->kind == Kind::F32)
        EXPECT_NEAR(def, d->def, step) << cell["Default"];
    else
        EXPECT_EQ(def, d->def) << cell["Default"];
}

TEST(EngineBlocksPage, ListsEveryWordTheEngineReadsAsItReadsIt) {
    const Page page = ReadPage();
    std::set<std::pair<std::uint32_t, std::uint32_t>> seen;
    int blockTables = 0;
    for (const Table& t : page.tables) {
        // Tables with another first heading, such as filter types and meter offsets, belong to the
        // other test.
        if (t.header.empty() || t.header[0] != "Word")
            continue;
        ++blockTables;
        const std::vector<std::uint32_t> blocks = BlocksOf(t.section);
        ASSERT_FALSE(blocks.empty()) << "a word table outside a block's section: " << t.section;
        // Carries the range of j from the row that states it to the rows below, and starts empty
        // for each table.
        std::optional<int> lastJ;
        for (const auto& row : t.rows) {
            std::smatch m;
            if (row.size() > 1 && std::regex_search(row[1], m, std::regex(R"(j \(0 to (\d+)\))")))
                lastJ = std::stoi(m[1]);
            // A heading that covers blocks 32 to 39 has each of its words checked eight times,
            // once per block.
            for (std::uint32_t b : blocks)
                for (std::uint32_t w : WordsOf(row[0], lastJ))
                    CheckRow(t, row, b, w, &seen);
        }
    }
    // Guards against a table dropping out unnoticed: one whose first heading changed would simply
    // be skipped above. Adding or removing a word table means changing this count.
    EXPECT_EQ(blockTables, 11);

    // Sections without a table of their own say whose layout they share.
    for (const auto& [section, text] : page.sectionText) {
        if (text.find("The layout of the global EQ banks (blocks 32 to 39).") == std::string::npos)
            continue;
        for (std::uint32_t b : BlocksOf(section)) {
            SCOPED_TRACE(section);
            const layout::BankSet set = *layout::BankOf(b);
            EXPECT_EQ(set.first, layout::kStreamBanks.first);
            for (std::uint32_t w = 0; w < riruv::kWords; ++w) {
                const layout::Word* own = layout::Find(b, w);
                const layout::Word* global = layout::Find(riruv::block::kEq, w);
                // Both blocks must have the word or both must lack it; after this, own alone tells
                // whether there is anything to compare.
                ASSERT_EQ(own == nullptr, global == nullptr) << "word " << w;
                if (!own)
                    continue;
                EXPECT_EQ(own->kind, global->kind);
                EXPECT_EQ(own->unit, global->unit);
                EXPECT_EQ(layout::DefaultBits(*own), layout::DefaultBits(*global));
                EXPECT_EQ(own->min, global->min);
                EXPECT_EQ(own->max, global->max);
                // The shared word counts as documented only if the global bank's table listed it,
                // so a gap there is reported for these blocks too.
                if (seen.count({riruv::block::kEq, w}))
                    seen.insert({b, w});
            }
        }
    }

    // The reverse check must come last, once the tables and the shared sections have both filled
    // seen.
    for (std::uint32_t b = 0; b < riruv::kBlockCount; ++b)
        for (std::uint32_t w = 0; w < riruv::kWords; ++w)
            if (layout::Find(b, w)) {
                EXPECT_TRUE(seen.count({b, w}))
                    << "block " << b << " word " << w << " is missing from the page";
            }
}

TEST(EngineBlocksPage, FilterTypesAndTheMeterRecordAgree) {
    const Page page = ReadPage();
    // These point into page.tables, which stays unchanged for the whole test. If two tables match,
    // the last one is used.
    const Table* types = nullptr;
    const Table* meters = nullptr;
    for (const Table& t : page.tables) {
        if (!t.header.empty() && t.header[0] == "Type")
            types = &t;
        if (!t.header.empty() && t.header[0] == "Offset")
            meters = &t;
    }
    ASSERT_NE(types, nullptr);
    ASSERT_EQ(types->rows.size(), riruv::kFilterTypes);
    // The first cell must equal the row's index, so types are listed from 0 in order and without
    // gaps.
    for (std::size_t i = 0; i < types->rows.size(); ++i)
        EXPECT_EQ(types->rows[i][0], std::to_string(i));
    const layout::Word& type = *layout::Find(riruv::block::kEq, riruv::word::Band(0));
    // Types count from 0, so the largest allowed value is one less than their number.
    EXPECT_EQ(type.max + 1, riruv::kFilterTypes);

    ASSERT_NE(meters, nullptr);
    namespace meter = riruv::meter;
    // Offsets are built as the page writes them, a plain number or "base + stride c" with no space
    // before the c, so spacing matters in the comparison.
    const std::map<std::string, std::string> expected = {
        {"sequence", std::to_string(meter::kSequence)},
        {"channels", std::to_string(meter::kChannels)},
        {"latency", std::to_string(meter::kLatency)},
        {"clipped", std::to_string(meter::kClipped)},
        {"gain reduction", std::to_string(meter::kGainReduction)},
        {"peak of channel c",
         std::to_string(meter::Peak(0)) + " + " + std::to_string(meter::kChannelStride) + "c"},
        {"RMS of channel c",
         std::to_string(meter::Rms(0)) + " + " + std::to_string(meter::kChannelStride) + "c"},
    };
    std::map<std::string, std::string> documented;
    for (const auto& row : meters->rows)
        documented[row[1]] = row[0];
    // Comparing whole maps catches a missing field, an extra one and a wrong offset alike.
    EXPECT_EQ(documented, expected);
    std::ifstream in(QXT_ENGINE_BLOCKS_MD);
    std::stringstream whole;
    whole << in.rdbuf();
    // The record's size is given in running text, not in a table, so the raw page is searched for
    // it.
    EXPECT_NE(
        whole.str().find("\"AuthorMeterData\" value, " + std::to_string(meter::kBytes) + " bytes"),
        std::string::npos);
}

} // namespace
