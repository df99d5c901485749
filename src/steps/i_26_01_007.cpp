/*
 * Step 007 computes the złoty amounts of OSS sales from the rate of the day before delivery. It
 * moves the four KSeF line tables to their template structure and fills in line amounts that are
 * zero. VAT lines whose "R" document is gone are dropped from vat_ptu. sld_buff is rebuilt when
 * present. Every table whose structure or records change is retagged afterwards.
 */
#include <cmath>
#include <optional>

#include "lib/files/files.h"
#include "lib/files/table_swap.h"
#include "lib/tables/fields.h"
#include "lib/values/numbers.h"
#include "lib/values/rates.h"
#include "lib/values/texts.h"
#include "platform/runtime/error.h"
#include "platform/text/codepage.h"
#include "steps/frame.h"
#include "steps/ksef.h"
#include "steps/steps.h"

namespace qrv::steps {

namespace {

// OSS sales: the rate of the day before delivery and the amounts in złoty.
void oss_amounts(Step& st) {
    Session& s = st.s;
    walk(st.open("v_oss.dbf", "vos"), [&](table::WorkArea& v) {
        const std::string wal = v.value("wal_kwb").str();
        // A PLN sale keeps the rate 1 per 1 unit.
        std::optional<lib::Kurs> kurs = lib::Kurs{1, 1};
        if (lib::rtrim(wal) != "PLN") {
            const rt::Date d = v.value("d_dost").date();
            // An empty delivery date is passed as it is instead of being shifted back a day.
            kurs = rate_on_or_before(s, d.empty() ? d : d - 1, wal);
        }
        // The rate lookup works on other areas, so "vos" is selected again before the record is
        // written.
        s.workspace.select("vos");
        // Without a rate, kurs_doch keeps its stored value; a newly added field starts at 1.
        if (kurs) v.put("kurs_doch", kurs->rate / kurs->units);
        double vat = 0;
        // The four fields at these positions are summed as the sale's VAT.
        for (int pos : {30, 34, 38, 42}) vat += v.field_get(pos).num();
        const double net = v.value("kw_nal").num() - vat;
        const double kurs_doch = v.value("kurs_doch").num();
        // With kw_nal 123, a VAT of 23 and kurs_doch 4.5, pln_netto becomes 450.00 and pln_vat
        // becomes 103.50.
        v.put("pln_netto", lib::ROUND2(net * kurs_doch));
        v.put("pln_vat", lib::ROUND2(vat * kurs_doch));
        // The other amount is converted at kurs_zap, not kurs_doch.
        v.put("rk_netto", lib::ROUND2(net * v.value("kurs_zap").num()));
    });
    st.close("vos");
}

// Lines with neither net nor gross get them from quantity, price and rate.
void zero_lines(Step& st, const char* file, const char* alias, bool purchases, bool vat_payer) {
    walk(st.open(file, alias), [&](table::WorkArea& line) {
        // A line is passed over when |netto| + |brutto| reaches prog_zera.
        if (std::fabs(line.value("netto").num()) + std::fabs(line.value("brutto").num()) >= prog_zera) return;
        // The second argument is true only when the line has a net price.
        recompute_line(line, std::fabs(line.value("cenan").num()) > prog_zera);
        // A company that does not pay VAT books purchases at gross: net equals gross, VAT is 0 and
        // the rate code is "NT".
        if (purchases && !vat_payer) {
            line.put("netto", line.value("brutto"));
            line.put("vat", rt::Value(0));
            line.put("on", rt::Value("NT"));
        }
        copy_line_amounts(line);
    });
    st.close(alias);
}

// VAT lines of "R" files whose document is gone are marked and left out of the table.
void orphan_vat_lines(Step& st) {
    // ks_dok is opened on its tag "lpp", so seeking lpp_g finds the document of a VAT line.
    table::WorkArea& dok = st.open("ks_dok.dbf", "dok", "lpp");
    table::WorkArea& ptu = st.open("vat_ptu.dbf", "ptu");
    walk(ptu, [&](table::WorkArea& p) {
        if (text_of(p, "kas") == "T") return;
        // Only lines whose plik holds an 'R' are checked against the documents.
        if (p.value("plik").str().find('R') != std::string::npos && !dok.seek(p.value("lpp_g")))
            p.put("kas", rt::Value("T"));
    });
    st.close("dok");
    const std::string staged = st.cFirmDir + "aptu.dbf";
    // A memo file left by an earlier run is removed before the export.
    lib::DEL_FILE(st.s, lib::memo_of(staged));
    // The copy leaves out every line marked "T", including lines marked in earlier runs.
    ptu.export_to(lib::host_file(st.s, staged, "COPY TO"), {},
                  [](const table::WorkArea& a) { return text_of(a, "kas") != "T"; });
    st.close("ptu");
    int os = 0;
    bool changed = false;
    // No file pointer is passed, so a failed swap always names vat_ptu.dbf.
    if (!lib::swap_in_table(st.s, staged, st.cFirmDir + "vat_ptu.dbf", &os, nullptr, &changed)) {
        if (changed) throw lib::table_changed(st.cFirmDir + "vat_ptu.dbf", "swap");
        throw rt::RuntimeError("Cannot put the rebuilt table in place", rt::kGenWrite, st.cFirmDir + "vat_ptu.dbf",
                               "swap", os);
    }
    st.retag("vat_ptu");
}

Outcome work(Step& st) {
    // Without "str\euro.dbf" nothing is open under "eur", and rate_on_or_before then gives only
    // what WEZ_KURS finds.
    st.open_rates();
    const bool vat_payer = text::upper852(lib::alltrim(st.open("firma.dbf", "fir").value("vt").str())) == "T";
    st.close("fir");
    // The new fields start at 1, 0 and 3.0; once v_oss has 52 fields nothing is added.
    st.add_fields_below("v_oss.dbf", "vos", 52, {{"KURS_DOCH", 'N', 15, 8}, {"RK_NETTO", 'N', 12, 2}, {"ST_R", 'N', 4, 1}},
                        {rt::Value(1), rt::Value(0), rt::Value(3.0)});
    oss_amounts(st);
    st.close("eur");

    // A third field narrower than 10 in ksef_bsa marks the old structure of the line tables.
    if (st.field_width("ksef_bsa.dbf", "bsa", 3) < 10) {
        // The sales lines decide for all four tables, so they take their new structure last: a run
        // stopped in between rebuilds all four again.
        st.rebuild_from_template({.table = "ksef_bs.dbf", .work = "abs.dbf", .alias = "robo", .memo = true});
        st.rebuild_from_template({.table = "ksef_bz.dbf", .work = "abz.dbf", .alias = "robo", .memo = true});
        st.rebuild_from_template({.table = "ksef_bza.dbf", .work = "abza.dbf", .alias = "robo"});
        st.rebuild_from_template({.table = "ksef_bsa.dbf", .work = "absa.dbf", .alias = "robo"});
    }
    // The rebuilt and widened tables get their tags again, since the rebuild leaves the old index.
    for (const char* t : {"v_oss", "ksef_bz", "ksef_bs"}) st.retag(t);
    zero_lines(st, "ksef_bza.dbf", "bza", true, vat_payer);
    zero_lines(st, "ksef_bsa.dbf", "bsa", false, vat_payer);
    for (const char* t : {"ksef_bza", "ksef_bsa", "ks_dok"}) st.retag(t);
    orphan_vat_lines(st);
    // The memo flag follows the template: its .fpt is copied only when the template has one.
    if (st.has("sld_buff.dbf")) {
        st.rebuild_from_template({.table = "sld_buff.dbf",
                                  .work = "as.dbf",
                                  .alias = "sb",
                                  .memo = lib::file_there(st.s, st.templates() + "sld_buff.fpt")});
        st.retag("sld_buff");
    }
    return Outcome::stamp;
}

}  // namespace

bool I_26_01_007(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja) {
    static const StepDef def{.number = "007"};
    run_step(def, work, s, run, cFirmDir, cProgDir, cDataDir, cWersja);
    return true;
}

}  // namespace qrv::steps
