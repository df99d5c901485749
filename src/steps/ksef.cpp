/*
 * Holds the KSeF tables, tags, folders, rate buckets and cost categories as fixed arrays, and
 * answers lookups over them by linear search. The tag arrays are shared: kTables points at them
 * and kKsefRows copies their entries, so a change to a tag list reaches both the table list and
 * the re-index catalogue. The rate helpers trim and upper-case a line's ptu text before they match
 * it. The block helpers sum header fields by their position.
 */
#include "steps/ksef.h"

#include <array>
#include <cmath>

#include "lib/values/numbers.h"
#include "lib/values/texts.h"
#include "platform/text/codepage.h"
#include "platform/text/plain.h"
#include "steps/frame.h"

namespace qrv::steps {

namespace {

constexpr lib::TagDef kHeaderTags[] = {{"dat", "data_p1"}, {"lpp", "lpp"}, {"kkk", "is_k"}, {"ksef", "nr_ksef"}};
// The key is lppf followed by lp as a four-wide number string, so an invoice's lines sort together
// in line order.
constexpr lib::TagDef kLineTags[] = {{"lpf", "lppf+str(lp,4,0)"}, {"lpp", "lpp"}};
constexpr lib::TagDef kBzsTags[] = {{"lpf", "lppf"}, {"lpp", "lpp"}};
constexpr lib::TagDef kNipTags[] = {{"nip", "nip"}};

// Only the two header tables are marked true; ksef_bzs has no alias and ksef_p has no tags.
const KsefTable kTables[] = {
    {"ksef_bs.dbf", "bs", true, kHeaderTags},  {"ksef_bsa.dbf", "bsa", false, kLineTags},
    {"ksef_bz.dbf", "bz", true, kHeaderTags},  {"ksef_bza.dbf", "bza", false, kLineTags},
    {"ksef_bzs.dbf", "", false, kBzsTags},     {"ksef_nip.dbf", "knip", false, kNipTags},
    {"ksef_p.dbf", "ksefp", false, {}},
};

// ksef_p has no row here, since it has no tags to rebuild.
const lib::CatalogueRow kKsefRows[] = {
    {"ksef_bs", true, {{kHeaderTags[0], kHeaderTags[1], kHeaderTags[2], kHeaderTags[3]}}},
    {"ksef_bsa", true, {{kLineTags[0], kLineTags[1]}}},
    {"ksef_bz", true, {{kHeaderTags[0], kHeaderTags[1], kHeaderTags[2], kHeaderTags[3]}}},
    {"ksef_bza", true, {{kLineTags[0], kLineTags[1]}}},
    {"ksef_bzs", true, {{kBzsTags[0], kBzsTags[1]}}},
    {"ksef_nip", true, {{kNipTags[0]}}},
};

// Backslash paths, with each folder listed before the folders inside it.
constexpr std::string_view kFolders[] = {"ksef\\",      "ksef\\r\\",     "ksef\\r\\log\\", "ksef\\r\\xml\\",
                                         "ksef\\w\\",   "ksef\\w\\log\\", "ksef\\w\\xml\\"};

// Net positions run from 129 to 142 in row order, and each VAT position is 14 further on. The
// ksef_nip counter positions run from 16 to 28, except MAG, which sits at 29.
const CostCategory kCategories[] = {
    {"STS", "n_sts", "v_sts", 129, 143, "sts", 16}, {"STI", "n_sti", "v_sti", 130, 144, "sti", 17},
    {"STA", "n_sta", "v_sta", 131, 145, "sta", 18}, {"TOW", "n_tow", "v_tow", 132, 146, "tow", 19},
    {"MAG", "n_mag", "v_mag", 133, 147, "mag", 29}, {"UBO", "n_ubo", "v_ubo", 134, 148, "ubo", 20},
    {"INN", "n_inn", "v_inn", 135, 149, "inn", 21}, {"PAL", "n_pal", "v_pal", 136, 150, "pal", 22},
    {"LEA", "n_lea", "v_lea", 137, 151, "lea", 23}, {"PZU", "n_pzu", "v_pzu", 138, 152, "pzu", 24},
    {"MTZ", "n_mtz", "v_mtz", 139, 153, "mtz", 25}, {"MTP", "n_mtp", "v_mtp", 140, 154, "mtp", 26},
    {"MRU", "n_mru", "v_mru", 141, 155, "mru", 27}, {"MRL", "n_mrl", "v_mrl", 142, 156, "mrl", 28},
};

struct BucketRow {
    std::string_view code;
    RateBucket bucket;
};
// The older rates 22 and 7 fall into the 23 and 8 buckets. The zero-rate and NP codes share n0 and
// have no VAT field.
const BucketRow kBuckets[] = {
    {"23", {"n23", "v23"}},   {"22", {"n23", "v23"}},    {"8", {"n8", "v8"}},      {"7", {"n8", "v8"}},
    {"5", {"n5", "v5"}},      {"4", {"n4", "v4"}},       {"0 KR", {"n0", nullptr}}, {"0 WDT", {"n0", nullptr}},
    {"0 EX", {"n0", nullptr}}, {"NP I", {"n0", nullptr}}, {"NP II", {"n0", nullptr}}, {"ZW", {"zw", nullptr}},
};

}  // namespace

std::span<const KsefTable> ksef_tables() { return kTables; }

const KsefTable* ksef_table(std::string_view name) {
    for (const KsefTable& t : kTables)
        if (t.file.substr(0, t.file.find('.')) == name) return &t;
    return nullptr;
}

std::span<const lib::TagDef> company_tags(std::string_view name) {
    // A table in the company catalogue wins over a KSeF table of the same name.
    if (const lib::CatalogueRow* row = lib::catalogue_row(name)) return row->tags();
    if (const KsefTable* t = ksef_table(name)) return t->tags;
    return {};
}

std::span<const lib::CatalogueRow> ksef_catalogue() { return kKsefRows; }

std::span<const std::string_view> ksef_folders() { return kFolders; }

std::string rate_code(std::string_view ptu) { return text::upper852(lib::alltrim(ptu)); }

double rate_percent(std::string_view ptu) { return lib::VAL(lib::alltrim(ptu)); }

const RateBucket* rate_bucket(std::string_view ptu) {
    const std::string code = rate_code(ptu);
    // The code is trimmed and upper-cased first, so " zw " finds the ZW row.
    for (const BucketRow& b : kBuckets)
        if (b.code == code) return &b.bucket;
    return nullptr;
}

// The derived amount is the sum or the difference of two rounded figures and is not rounded again.
// Quantity 3 at gross 9.99 and "8" gives gross 29.97, VAT 2.22 and net 27.75.
void recompute_line(table::WorkArea& line, bool net_prices) {
    const double rate = rate_percent(line.value("ptu").str());
    const double ilosc = line.value("ilosc").num();
    if (net_prices) {
        const double netto = lib::ROUND2(ilosc * line.value("cenan").num());
        const double vat = lib::ROUND2(netto * rate / 100);
        line.put("netto", netto);
        line.put("vat", vat);
        line.put("brutto", netto + vat);
    } else {
        const double brutto = lib::ROUND2(ilosc * line.value("cenab").num());
        const double vat = lib::ROUND2(brutto * rate / (100 + rate));
        line.put("brutto", brutto);
        line.put("vat", vat);
        line.put("netto", brutto - vat);
    }
}

void copy_line_amounts(table::WorkArea& line) {
    line.put("netto_u", line.value("netto"));
    line.put("vat_u", line.value("vat"));
}

const table::Structure& ksef_p_settings() {
    // Built on the first call and shared by reference with every later caller.
    static const table::Structure fields = {{"NAZWA", 'C', 80, 0}, {"ADRES", 'C', 80, 0}, {"IDWEW", 'C', 40, 0},
                                            {"KLI_NR", 'C', 40, 0}, {"WN", 'C', 1, 0},    {"WA", 'C', 1, 0},
                                            {"WI", 'C', 1, 0},      {"WK", 'C', 1, 0}};
    return fields;
}

const std::vector<rt::Value>& ksef_p_settings_initial() {
    // Four empty texts, then "0" for each of the four one-character flags, in the order of
    // ksef_p_settings.
    static const std::vector<rt::Value> values = {rt::Value(""), rt::Value(""), rt::Value(""), rt::Value(""),
                                                  rt::Value("0"), rt::Value("0"), rt::Value("0"), rt::Value("0")};
    return values;
}

std::span<const CostCategory> cost_categories() { return kCategories; }

const CostCategory* cost_category(std::string_view dekret) {
    // Only trailing blanks are cut, so a code with leading blanks matches no category.
    const std::string_view code = text::trim_right(dekret);
    for (const CostCategory& c : kCategories)
        if (c.code == code) return &c;
    return nullptr;
}

const char* sales_category(std::string_view dekret) {
    const std::string_view code = text::trim_right(dekret);
    if (code == "SPT") return "nt";
    if (code == "SPP") return "np";
    // Any other code, the empty one included, falls to "nu".
    return "nu";
}

double block_abs_sum(const table::WorkArea& area, Block block) {
    double sum = 0;
    for (int pos = block.first; pos <= block.last; ++pos) {
        const rt::Value v = area.field_get(pos);
        // Fields that hold no number add nothing to the sum.
        if (v.is_num()) sum += std::fabs(v.num());
    }
    return sum;
}

// Absolute values are summed, so amounts that cancel out (100 and -100) still make the block
// non-empty.
bool empty_block(const table::WorkArea& area, Block block) { return block_abs_sum(area, block) < prog_zera; }

}  // namespace qrv::steps
