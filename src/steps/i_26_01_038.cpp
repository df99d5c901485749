/*
 * Marks KSeF invoices that booked documents refer to as taken into the books, then widens one
 * optional table. Each ks_dok document with a KSeF number, apart from kinds R and W, is looked up
 * by that number in ksef_bs when its kind is "P" and in ksef_bz otherwise, and the invoice found
 * gets is_k "1". Afterwards skl_52r, when present, gets two new one-character fields.
 */
#include "steps/breakdown.h"
#include "steps/codes.h"
#include "steps/frame.h"
#include "steps/steps.h"

namespace qrv::steps {

bool I_26_01_038(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja) {
    static const StepDef def{.number = "038", .ksef = KsefFolders::first};
    run_step(
        def,
        [](Step& st) {
            // A table is retagged only when its .cdx file is missing, since both tables are opened
            // on the ksef order that the seeks below use.
            for (const char* t : {"ksef_bs", "ksef_bz"})
                if (!st.has(std::string(t) + ".cdx")) st.retag(t);
            // Invoices that a document carries are marked as taken into the books.
            table::WorkArea& bs = st.open("ksef_bs.dbf", "bs", "ksef");
            table::WorkArea& bz = st.open("ksef_bz.dbf", "bz", "ksef");
            walk(st.open("ks_dok.dbf", "dok"), [&](table::WorkArea& d) {
                if (text_of(d, "nr_ksef").empty()) return;
                const std::string tk = text_of(d, "tk");
                if (in_codes(tk, "R,W")) return;
                // Any kind other than "P", "R" and "W", blank included, is looked up in bz.
                table::WorkArea& inv = tk == "P" ? bs : bz;
                if (!(inv.seek(d.value("nr_ksef"), false) && inv.found())) return;
                // Only bz invoices must also carry is_ok "1"; a bs invoice is marked whatever its
                // is_ok.
                if (tk != "P" && text_of(inv, "is_ok") != "1") return;
                // Only a "0" turns into "1"; a blank or any other is_k is left alone, so a second
                // run changes nothing.
                if (text_of(inv, "is_k") == "0") inv.put("is_k", rt::Value("1"));
            });
            for (const char* a : {"dok", "bs", "bz"}) st.close(a);
            // ST_L and ST_S are added at position 34 and start as "N" in every existing record.
            if (st.has("skl_52r.dbf"))
                st.add_fields_below("skl_52r.dbf", "s52r", 34, {{"ST_L", 'C', 1, 0}, {"ST_S", 'C', 1, 0}},
                                    {rt::Value("N"), rt::Value("N")});
            return Outcome::stamp;
        },
        s, run, cFirmDir, cProgDir, cDataDir, cWersja);
    return true;
}

}  // namespace qrv::steps
