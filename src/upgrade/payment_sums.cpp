// Duplicate PIT rows and the payment sums of the shared "public\" tables.
#include "lib/screen/ui.h"
#include "lib/tables/fields.h"
#include "lib/tables/table_access.h"
#include "lib/values/texts.h"
#include "platform/text/literal.h"
#include "upgrade/shared_indexes.h"

namespace qrv::upgrade {
namespace {

using namespace qrv::literals;
using table::WorkArea;

std::string text(const WorkArea& a, std::string_view field) { return a.value(field).str(); }

// Texts compared as the run compares them: exactly, trailing blanks aside.
bool same(const std::string& a, const std::string& b) { return lib::rtrim(a) == lib::rtrim(b); }

// Of each run of rows with one key in the tag's order, the first stays and the others are marked
// deleted (and so drop out of everything that follows).
void mark_duplicates(WorkArea& a, const std::vector<std::string_view>& key) {
    auto key_of = [&] {
        std::string k;
        for (auto f : key) k += text(a, f);
        return k;
    };
    a.go_top();
    if (a.eof()) return;
    std::string last = key_of();
    for (a.skip(); !a.eof(); a.skip()) {
        std::string k = key_of();
        if (k == last)
            a.delete_record();
        else
            last = std::move(k);
    }
}

// The bar of one pass: a new phase of reccount / 100 steps, one step before every hundredth row.
class PassBar {
public:
    PassBar(ui::Ui& ui, const WorkArea& a, std::string_view caption) : ui_(ui) {
        ui.LICZNIK_NEW(a.reccount() / 100.0, std::string(caption));
    }
    void row() {
        if (n_++ % 100 == 0) ui_.LICZNIK();
    }

private:
    ui::Ui& ui_;
    long n_ = 0;
};

// Sums the payment rows of pz whose parent field equals lpp (pz ordered on that field first).
struct Sums {
    double paid = 0, interest = 0;
};

}  // namespace

bool shared_payment_sums(Session& s, ui::Ui& ui, const std::string& cDbDir, rt::RuntimeError* why) {
    const std::string pub = cDbDir + "public\\";
    lib::AliasCloser closer(s, {"wf", "pf", "pw", "pz"});
    auto open = [&](const char* file, const char* alias, std::string_view tag) {
        return lib::OTWORZ(s, pub, file, alias, tag, why);
    };

    if (!open("fpit.dbf", "pf", "rmc")) return false;
    mark_duplicates(lib::area_of(s, "pf"), {"pit", "rmc", "nrfir"});
    lib::ZAMKNIJ(s, "pf");
    if (!open("wpit.dbf", "pw", "nrw")) return false;
    mark_duplicates(lib::area_of(s, "pw"), {"pit", "lpp_o", "rmc"});
    lib::ZAMKNIJ(s, "pw");

    // Pass 1 and 2: each parent's totals from its payment rows, overwritten.
    struct Pass {
        const char* file;
        const char* alias;
        const char* tag;       // of pit_zap
        const char* link;      // the payment row's field naming the parent
        const char* interest;  // the parent's interest total
        std::string_view caption;
        bool carry_company;    // the payment row takes the parent's company number
    };
    const Pass passes[] = {
        {"wpit.dbf", "pw", "lpw", "lpp_w", "kw_ods", "Sumowanie zapłat (1)..."_pl, false},
        {"fpit.dbf", "pf", "lpf", "lpp_f", "kw_odsetek", " Sumowanie zapłat (2)..."_pl, true},
    };
    for (const Pass& p : passes) {
        if (!open(p.file, p.alias, {}) || !open("pit_zap.dbf", "pz", p.tag)) return false;
        WorkArea& parent = lib::area_of(s, p.alias);
        WorkArea& pz = lib::area_of(s, "pz");
        PassBar bar(ui, parent, p.caption);
        for (parent.go_top(); !parent.eof(); parent.skip()) {
            bar.row();
            Sums sum;
            const std::string lpp = text(parent, "lpp");
            for (pz.seek(rt::Value(lpp)); !pz.eof() && same(text(pz, p.link), lpp); pz.skip()) {
                const double interest = pz.value("odsetki").num();
                sum.paid += pz.value("kwota_gl").num() - interest;
                sum.interest += interest;
                if (p.carry_company && text(pz, "nrfir") != text(parent, "nrfir"))
                    pz.put("nrfir", parent.value("nrfir"));
            }
            parent.put("kw_zap", sum.paid);
            parent.put(p.interest, sum.interest);
        }
        lib::ZAMKNIJ(s, p.alias);
        lib::ZAMKNIJ(s, "pz");
    }

    // Pass 3: each payment row takes its company (and for "wpit" rows the shared key) from its
    // parent; a "wpit" link through "wf" wins over the "fpit" company set above.
    if (!open("wf.dbf", "wf", "wf") || !open("fpit.dbf", "pf", "lpp") || !open("wpit.dbf", "pw", "lpp") ||
        !open("pit_zap.dbf", "pz", {}))
        return false;
    WorkArea& wf = lib::area_of(s, "wf");
    WorkArea& pf = lib::area_of(s, "pf");
    WorkArea& pw = lib::area_of(s, "pw");
    WorkArea& pz = lib::area_of(s, "pz");
    PassBar bar(ui, pz, " Sumowanie zapłat (3)..."_pl);
    for (pz.go_top(); !pz.eof(); pz.skip()) {
        bar.row();
        const std::string lpp_w = text(pz, "lpp_w");
        const std::string lpp_f = text(pz, "lpp_f");
        if (!lib::alltrim(lpp_w).empty()) {
            if (pw.seek(rt::Value(lpp_w)) && wf.seek(pw.value("lpp_o"))) {
                pz.put("lpp_o", pw.value("lpp_o"));
                pz.put("nrfir", wf.value("nrfir"));
            }
        } else if (!lib::alltrim(lpp_f).empty()) {
            if (pf.seek(rt::Value(lpp_f))) pz.put("nrfir", pf.value("nrfir"));
        }
    }
    // The payment rows' last changes wait in memory for the close: a write of them the host
    // refuses fails the sums.
    closer.close();
    return true;
}

}  // namespace qrv::upgrade
