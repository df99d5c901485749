/*
 * Widens ksef_bza and ksef_bz when their layouts are too old, then walks each ksef_bz header
 * together with its ksef_bza lines. For each header, deductible fills the deductible blocks of the
 * first ten cost categories, and letter_list sets on_lista when it is blank. Finally, ksef_bs
 * records with is_k "0" lose their nr_rej and lpp_kss. The constants turn a category's net
 * position into the positions of its VAT and deductible fields, so one loop index reaches all
 * four.
 */
#include <cmath>

#include "lib/files/files.h"
#include "lib/values/texts.h"
#include "steps/breakdown.h"
#include "steps/codes.h"
#include "steps/frame.h"
#include "steps/ksef.h"
#include "steps/steps.h"

namespace qrv::steps {

namespace {

// The step keeps the deductible amounts of the first ten cost categories.
constexpr int kFirst = kBzCategoryNet.first;
// The range spans ten positions, from kFirst up to kFirst + 9.
constexpr int kLast = kFirst + 9;
// Offsets from a category's net field: p + kVat is its VAT, and p + kDedNet and p + kDedVat are
// its deductible net and VAT.
constexpr int kVat = kBzCategoryVat.first - kBzCategoryNet.first;
constexpr int kDedNet = kBzDeductibleOffset;
constexpr int kDedVat = kBzDeductibleVat.first - kBzCategoryNet.first;

double at(const table::WorkArea& h, int pos) { return h.field_get(pos).num(); }
void set(table::WorkArea& h, int pos, double v) { h.field_put(pos, rt::Value(v)); }

// Maps a net position to its category code by searching cost_categories(); it returns an empty
// view when no category matches.
std::string_view code_at(int pos) {
    for (const CostCategory& c : cost_categories())
        if (c.net_pos == pos) return c.code;
    return {};
}

void deductible(Step& st, table::WorkArea& h) {
    // count holds the categories with any amount; last holds the last one whose deductible was
    // blank and got a copy.
    int count = 0, last = 0;
    for (int p = kFirst; p <= kLast; ++p) {
        if (std::fabs(at(h, p)) + std::fabs(at(h, p + kVat)) <= prog_zera) continue;
        ++count;
        // A deductible block that already holds an amount is kept in this first pass.
        if (std::fabs(at(h, p + kDedNet)) + std::fabs(at(h, p + kDedVat)) < prog_zera) {
            set(h, p + kDedNet, at(h, p));
            set(h, p + kDedVat, at(h, p + kVat));
            last = p;
        }
    }
    if (last == 0) return;
    // With one category, its deductible net is its net less n0, zw, np1 and np2, and its VAT stays
    // copied. A net of 1000 with zw 200 gives 800.
    if (count == 1) {
        set(h, last + kDedNet, at(h, last) - num(h, "n0") - num(h, "zw") - num(h, "np1") - num(h, "np2"));
        return;
    }
    // Correction invoices spread over several categories keep the plain copies.
    if (h.value("typ_fak").str().find("KOR") != std::string::npos) return;
    // This pass covers every category with amounts, including those whose deductible was already
    // set before the step.
    for (int p = kFirst; p <= kLast; ++p) {
        const double net = at(h, p), vat = at(h, p + kVat);
        if (std::fabs(net) + std::fabs(vat) < prog_zera) continue;
        const std::string_view code = code_at(p);
        double sum_net = 0, sum_vat = 0;
        bool lines = false;
        for_each_line(st.s, "bza", "bz", [&](table::WorkArea& line) {
            lines = true;
            if (text_of(line, "dekret") != code) return;
            // Lines at rates other than 23, 8, 5 and 4 take out their net; lines at those rates
            // take out net and VAT only when on is "NT". A category of 1000/230 with one matching
            // "zw" line of net 100 leaves 900/230.
            if (!in_codes(lib::alltrim(line.value("ptu").str()), "23,8,5,4")) {
                sum_net += num(line, "netto");
            } else if (text_of(line, "on") == "NT") {
                sum_net += num(line, "netto");
                sum_vat += num(line, "vat");
            }
        });
        // A header with no lines at all keeps the copies from the first pass.
        if (!lines) continue;
        set(h, p + kDedNet, net - sum_net);
        set(h, p + kDedVat, vat - sum_vat);
    }
}

void letter_list(table::WorkArea& h) {
    if (!text_of(h, "on_lista").empty()) return;
    const std::string on = text_of(h, "on");
    // "NT" gives 'Z', "TN" gives 'O', and anything else gives 'T', so "NT" yields
    // "ZZZZZZZZZZOOOO", fourteen characters.
    const char letter = on == "NT" ? 'Z' : on == "TN" ? 'O' : 'T';
    h.put("on_lista", rt::Value(std::string(10, letter) + "OOOO"));
}

}  // namespace

bool I_26_01_049(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja) {
    static const StepDef def{.number = "049", .ksef = KsefFolders::first, .make_bak = true};
    run_step(
        def,
        [](Step& st) {
            // A rebuild is triggered when field 10 of ksef_bza is narrower than 17.
            if (st.field_width("ksef_bza.dbf", "bza", 10) < 17)
                st.rebuild_from_template(simple_rebuild("ksef_bza.dbf", "abza.dbf", "abza"));
            // A header too old to hold the deductible blocks would fail here on every upgrade.
            if (st.field_count("ksef_bz.dbf", "bz") < kLast + kDedVat)
                st.rebuild_from_template(simple_rebuild("ksef_bz.dbf", "abz.dbf", "abz", true));
            lib::DEL_FILE(st.s, st.bak() + "abza.dbf");
            for (const char* t : {"ksef_bz", "ksef_bza", "ksef_bs"}) st.retag(t);

            st.open("ksef_bza.dbf", "bza", "lpf");
            walk(st.open("ksef_bz.dbf", "bz", "lpp"), [&](table::WorkArea& h) {
                deductible(st, h);
                letter_list(h);
            });
            st.close("bz");
            st.close("bza");

            // The seek by "0" lands on the first matching record of the kkk order. The loop ends
            // at the first record whose is_k is not "0", so it covers only that contiguous run.
            table::WorkArea& bs = st.open("ksef_bs.dbf", "bs", "kkk");
            if (bs.seek(rt::Value("0"), false) && bs.found()) {
                // is_k itself is never written here, so each record keeps its place in the order
                // while the loop skips forward.
                while (!bs.eof() && text_of(bs, "is_k") == "0") {
                    if (!text_of(bs, "nr_rej").empty()) {
                        bs.put("nr_rej", rt::Value(""));
                        bs.put("lpp_kss", rt::Value(""));
                    }
                    bs.skip();
                }
            }
            st.close("bs");
            return Outcome::stamp;
        },
        s, run, cFirmDir, cProgDir, cDataDir, cWersja);
    return true;
}

}  // namespace qrv::steps
