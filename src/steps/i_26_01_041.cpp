/*
 * Recasts ksef_bs invoices of foreign counterparties as foreign sales, unless the company record's
 * vt is "T". A header qualifies when it has a tax number and a country code other than "PL". Its
 * ksef_bsa lines decide whether it counts as goods. Every rate bucket of the header is then
 * zeroed, and put_foreign_sale books the gross amount by the country and that goods flag.
 */
#include <algorithm>

#include "lib/tables/fields.h"
#include "lib/values/texts.h"
#include "platform/text/codepage.h"
#include "steps/breakdown.h"
#include "steps/codes.h"
#include "steps/frame.h"
#include "steps/ksef.h"
#include "steps/steps.h"

namespace qrv::steps {

namespace {

// A line of goods sold abroad: its rate code, upper case without blanks, is "0EX" or "0WDT".
bool goods_line(const table::WorkArea& line) {
    // Example: the code " 0 wdt" becomes "0WDT" after upper-casing and the removal of blanks, so
    // it counts as goods.
    std::string code = text::upper852(line.value("ptu").str());
    code.erase(std::remove(code.begin(), code.end(), ' '), code.end());
    return in_codes(code, "0EX,0WDT");
}

}  // namespace

bool I_26_01_041(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja) {
    static const StepDef def{.number = "041", .ksef = KsefFolders::first};
    run_step(
        def,
        [](Step& st) {
            for (const char* t : {"ksef_bs", "ksef_bsa"})
                if (!st.has(std::string(t) + ".cdx")) st.retag(t);
            std::string vt;
            {
                // The closer lives only inside this block, so the company table is used just to
                // read vt.
                lib::AliasCloser closer(st.s, {"fir"});
                vt = text::upper852(lib::alltrim(st.open("firma.dbf", "fir").value("vt").str()));
            }
            // With vt "T" no invoice is changed, but the step still returns Outcome::stamp.
            if (vt == "T") return Outcome::stamp;
            // ksef_bsa is opened on its lpf order before the walk, because for_each_line reads
            // each header's lines through the bsa alias.
            st.open("ksef_bsa.dbf", "bsa", "lpf");
            walk(st.open("ksef_bs.dbf", "bs", "ksef"), [&](table::WorkArea& h) {
                const std::string nip_kraj = text_of(h, "nip_kraj");
                // Headers without a tax number, without a country code, or with "PL" keep their
                // amounts.
                if (text_of(h, "nip").empty() || nip_kraj.empty() || nip_kraj == "PL") return;
                bool goods = false;
                // A single goods line is enough; once true, the flag stays true for the remaining
                // lines.
                for_each_line(st.s, "bsa", "bs", [&](table::WorkArea& line) { goods = goods || goods_line(line); });
                // The buckets are cleared first so that no domestic rate split stays beside the
                // foreign sale.
                for (std::string_view f : kRateBucketFields) h.put(f, rt::Value(0));
                put_foreign_sale(h, eu_country(st.run, nip_kraj), goods, num(h, "brutto"));
            });
            st.close("bs");
            st.close("bsa");
            return Outcome::stamp;
        },
        s, run, cFirmDir, cProgDir, cDataDir, cWersja);
    return true;
}

}  // namespace qrv::steps
