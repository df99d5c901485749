#include "lib/values/rates.h"

#include "lib/values/texts.h"
#include "platform/runtime/error.h"
#include "platform/runtime/numfmt.h"
#include "platform/text/codepage.h"

namespace qrv::lib {

namespace {

double number(const rt::Value& v) { return v.is_num() ? v.num() : 0; }
std::string text_of(const rt::Value& v) { return v.is_char() ? v.str() : std::string(); }

// Equality under the exact-comparison setting: trailing blanks do not count.
bool exact_equal(std::string_view a, std::string_view b) { return rtrim(a) == rtrim(b); }

}  // namespace

std::optional<Kurs> rate_in_record(const table::WorkArea& eur, std::string_view code) {
    const int pos = eur.field_pos(code);
    if (pos == 0 || eur.eof()) return std::nullopt;
    // A rate of 0 (a blank field reads so) is no rate: converted at it, every amount would be 0.
    const double rate = number(eur.field_get(pos));
    if (rate == 0) return std::nullopt;
    double units = 1;
    if (std::string_view(",JPY,HUF,ISK,KRW,").find(code) != std::string_view::npos) units = 100;
    else if (std::string_view(",IDR,").find(code) != std::string_view::npos) units = 10000;
    return Kurs{rate, units};
}

std::optional<Kurs> WEZ_KURS(Session& s, rt::Date day, std::string_view currency, std::string_view /*folder*/) {
    if (is_blank(currency)) return Kurs{1, 1};
    const std::string code = text::upper852(currency);
    if (code == "PLN") return Kurs{1, 1};
    table::WorkArea* eur = s.workspace.area("eur");
    if (!eur) return std::nullopt;
    if (eur->field_pos(code) == 0) return std::nullopt;
    if (day.empty()) {
        // The latest day that has a rate: a record without one is as no record.
        for (eur->go_bottom(); !eur->eof() && !eur->bof(); eur->skip(-1))
            if (auto kurs = rate_in_record(*eur, code)) return kurs;
        return std::nullopt;
    }
    if (!eur->seek(rt::Value(day.dtos()))) return std::nullopt;
    // The original read the blank record of an empty table as a rate of 0; no record, no rate.
    return rate_in_record(*eur, code);
}

bool VQX_SIK(Session& s, const rt::Value& key, std::optional<bool> soft, bool last) {
    if (key.is_nil()) return false;
    table::WorkArea* area = s.workspace.current();
    if (!area) throw rt::RuntimeError("Work area not in use", rt::kGenNoAlias, {}, "DBSEEK");
    if (key.is_char() && key.str().empty()) return area->seek(rt::Value(" "), soft, last);
    return area->seek(key, soft, last);
}

std::vector<VatLine> WEZ_STAWKI(Session& s, const rt::Value& doc_key, std::string_view kind, std::string_view kor) {
    const std::string key = doc_key.is_num() ? rt::STRZERO(doc_key.num(), 10) : text_of(doc_key);
    table::WorkArea* before = s.workspace.current();
    const std::string before_alias = before ? before->alias() : std::string();
    table::WorkArea& ptu = s.workspace.select("ptu");
    const std::string order = ptu.ord_set_focus("lpg");
    const std::string wanted = std::string(kind) + key + std::string(kor);
    std::vector<VatLine> lines;
    if (VQX_SIK(s, rt::Value(wanted))) {
        while (!ptu.eof() &&
               exact_equal(text_of(ptu.value("plik")) + text_of(ptu.value("lpp_g")) + text_of(ptu.value("kor")), wanted)) {
            const std::string p1 = text_of(ptu.value("p1")), p2 = text_of(ptu.value("p2"));
            if (!exact_equal(text_of(ptu.value("kas")), "T") && (!is_blank(p1) || !is_blank(p2)))
                lines.push_back({key, text_of(ptu.value("lpp")), p1, number(ptu.value("Kn")), number(ptu.value("Kb")),
                                 number(ptu.value("Kv")), p2});
            ptu.skip(1);
        }
    }
    ptu.ord_set_focus(order);
    if (!before_alias.empty()) s.workspace.select(before_alias);
    return lines;
}

const std::array<std::array<std::string_view, 2>, 12>& vat_rate_table() {
    static const std::array<std::array<std::string_view, 2>, 12> aPtu{{
        {"23", "23"}, {"22", "23"}, {" 8", " 8"}, {" 7", " 8"}, {" 6", " 7"}, {" 5", " 5"},
        {" 4", " 4"}, {" 3", " 5"}, {" 0", " 0"}, {"ZW", "ZW"}, {"NP", "23"}, {"OO", "23"},
    }};
    return aPtu;
}

int KTORY_PTU(std::string_view code) {
    const auto& table = vat_rate_table();
    for (std::size_t i = 0; i < table.size(); ++i)
        if (table[i][0] == code) return static_cast<int>(i) + 1;
    return 0;
}

std::array<double, 6> SUMUJ_STAWKI(const std::vector<VatLine>& lines, std::array<VatTotals, 12>* breakdown) {
    std::array<double, 6> sums{};
    for (const VatLine& line : lines) {
        const int row = KTORY_PTU(line.p1);
        if (row == 0) continue;
        if (breakdown) {
            VatTotals& t = (*breakdown)[static_cast<std::size_t>(row - 1)];
            t.net += line.Kn;
            t.gross += line.Kb;
            t.vat += line.Kv;
        }
        sums[0] += line.Kn;
        sums[1] += line.Kb;
        sums[2] += line.Kv;
        if (line.p1 == "ZW") sums[4] += line.Kn;
        else if (std::string_view(",NP,OO,O3,O8,U3,U8").find(line.p1) != std::string_view::npos) sums[5] += line.Kn;
        else sums[3] += line.Kn;
    }
    return sums;
}

}  // namespace qrv::lib
