#include "platform/table/bulk_copy.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/runtime/date.h"
#include "platform/runtime/error.h"
#include "platform/table/counters.h"
#include "platform/table/dbf.h"
#include "platform/text/codepage.h"

namespace qrv::table {
namespace {

// For each target field, the source field of the same name (0-based), or -1.
std::vector<int> match_fields(const Structure& target, const Structure& source) {
    std::vector<std::string> names;
    for (const auto& f : source) names.push_back(text::upper852(f.name));
    std::vector<int> map;
    for (const auto& t : target) {
        const std::string name = text::upper852(t.name);
        int found = -1;
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == name) found = static_cast<int>(i);
        map.push_back(found);
    }
    return map;
}

// Converts a source value to what a target field of another type or length can take, or NIL.
rt::Value fit(const rt::Value& v, const FieldDef& target) {
    switch (target.type) {
        case 'C': case 'M':
            return v.is_char() ? v : rt::Value();
        case 'N': case 'F':
            return v.is_num() ? v : rt::Value();
        case 'D':
            return v.is_date() ? v : rt::Value();
        case 'L':
            return v.is_logical() ? v : rt::Value();
        default:
            return rt::Value();
    }
}

// The text of a numeric field when it is exactly what STR writes for its own number with dec
// decimals (the blanks before it aside), else empty: then the text can go on as it is. Only up to
// 15 digits, which a double keeps, and never a negative zero, which STR writes without its sign.
std::string_view plain_number(std::string_view raw, int dec) {
    const std::size_t start = raw.find_first_not_of(' ');
    if (start == std::string_view::npos) return {};
    const std::string_view core = raw.substr(start);
    std::size_t i = core[0] == '-' ? 1 : 0;
    const std::size_t first = i;
    bool zero = true;
    auto digits = [&] {
        const std::size_t from = i;
        for (; i < core.size() && core[i] >= '0' && core[i] <= '9'; ++i) zero = zero && core[i] == '0';
        return i - from;
    };
    const std::size_t whole = digits();
    if (whole == 0 || (whole > 1 && core[first] == '0')) return {};
    std::size_t fraction = 0;
    if (dec > 0) {
        if (i == core.size() || core[i] != '.') return {};
        ++i;
        fraction = digits();
        if (fraction != static_cast<std::size_t>(dec)) return {};
    }
    if (i != core.size() || whole + fraction > 15 || (first == 1 && zero)) return {};
    return core;
}

std::uint64_t load_word(const char* p) {
    std::uint64_t x;
    std::memcpy(&x, p, 8);
    return x;
}
constexpr std::uint64_t kBlanks = 0x2020202020202020ULL;
// The bytes of a word that are no digit: a digit's high half is 3 and its low half does not pass 9.
std::uint64_t non_digits(std::uint64_t x) {
    return ((x & 0xF0F0F0F0F0F0F0F0ULL) ^ 0x3030303030303030ULL) |
           (((x & 0x0F0F0F0F0F0F0F0FULL) + 0x0606060606060606ULL) & 0xF0F0F0F0F0F0F0F0ULL);
}
// How many bytes of a word read from memory, counted back from its last in memory order, are zero.
std::size_t last_zero_bytes(std::uint64_t x) {
    if constexpr (std::endian::native == std::endian::little)
        return static_cast<std::size_t>(std::countl_zero(x) / 8);
    else
        return static_cast<std::size_t>(std::countr_zero(x) / 8);
}
// Whether the first n bytes at p are blanks, where the eight bytes from p may be read.
bool blank_start(const char* p, std::size_t n) {
    const std::uint64_t differ = load_word(p) ^ kBlanks;
    if (n >= 8) return differ == 0 && load_word(p + n - 8) == kBlanks;
    if constexpr (std::endian::native == std::endian::little)
        return (differ & ((std::uint64_t{1} << (8 * n)) - 1)) == 0;
    else
        return (differ & ~(~std::uint64_t{0} >> (8 * n))) == 0;
}
bool all_blank(const char* p, std::size_t n) {
    if (n >= 8) return blank_start(p, n);
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] != ' ') return false;
    return true;
}

// Whether a whole field's bytes are exactly what STR writes for its number (what plain_number
// finds of them). Read from the end: a number kept as it is has its decimal point at a known place.
bool kept_number(const char* p, std::size_t n, int dec) {
    const auto d = static_cast<std::size_t>(dec);
    if (n < d + (d > 0 ? 2 : 1)) return false;
    const std::size_t point = d > 0 ? n - d - 1 : n;  // the whole part ends here
    if (d > 0) {
        if (p[point] != '.') return false;
        for (std::size_t i = point + 1; i < n; ++i)
            if (p[i] < '0' || p[i] > '9') return false;
    }
    // The digits before the point, eight at a time while a word ends there.
    std::size_t s = point;
    while (s >= 8) {
        const std::size_t run = last_zero_bytes(non_digits(load_word(p + s - 8)));
        s -= run;
        if (run < 8) break;
    }
    if (s < 8)
        while (s > 0 && p[s - 1] >= '0' && p[s - 1] <= '9') --s;
    const std::size_t whole = point - s;
    if (whole == 0 || (whole > 1 && p[s] == '0') || whole + d > 15) return false;
    const bool negative = s > 0 && p[s - 1] == '-';
    const std::size_t blanks = negative ? s - 1 : s;
    if (!(n >= 8 ? blank_start(p, blanks) : all_blank(p, blanks))) return false;
    return !negative || !std::all_of(p + s, p + n, [](char c) { return c == '0' || c == '.'; });
}

// What a logical field keeps of a source byte: true as T, anything else as F.
char stored_logical(char b) { return b == 'T' || b == 't' || b == 'Y' || b == 'y' ? 'T' : 'F'; }

// Whether eight bytes are a day that exists, written as DTOS writes it: what a date field keeps.
bool dtos_day(const char* p) {
    if (non_digits(load_word(p)) != 0) return false;
    auto digit = [p](int k) { return p[k] - '0'; };
    const int y = digit(0) * 1000 + digit(1) * 100 + digit(2) * 10 + digit(3);
    const int m = digit(4) * 10 + digit(5), d = digit(6) * 10 + digit(7);
    if (y < 1 || m < 1 || m > 12 || d < 1) return false;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return d <= kDays[m - 1] || (m == 2 && d == 29 && rt::is_leap_year(y));
}

}  // namespace

// How one target field gets its bytes from the source record.
struct BulkCopy::Carry {
    enum class Kind {
        raw,      // the same bytes
        widen,    // the same number in a wider field of the same decimals: the text moves right
        fitted,   // the value when the field can take it, else the field stays blank
        text,     // a text cut or padded to the width
        number,   // a number written anew for the width (its text as it is when STR would write that)
        date,     // a valid date as it is, anything else blank
        logical,  // T for T, t, Y or y, F for anything else
        value,    // decoded and encoded
    };
    Kind kind;
    int from;  // source field, 0-based
    int to;    // target field, 0-based
    std::size_t from_at = 0, from_len = 0, to_at = 0, to_len = 0;  // the fields' bytes in the records
    bool copied = false;  // the source's bytes are already in place
    int dec = 0;          // the source's decimals, for a number
    std::string blank_as{};  // what a number written anew wrote for a blank source field
};


void BulkCopy::by_name(WorkArea& to, WorkArea& src, const RecordFilter& for_cond) {
    const Structure& ts = to.structure();
    const Structure& ss = src.structure();
    const std::vector<int> map = match_fields(ts, ss);
    std::vector<Carry> plan;
    for (std::size_t i = 0; i < ts.size(); ++i) {
        const int s = map[i];
        if (s < 0) continue;
        const FieldDef& t = ts[i];
        const FieldDef& f = ss[static_cast<std::size_t>(s)];
        Carry::Kind kind = Carry::Kind::fitted;
        if (t.type == f.type && t.len == f.len && t.dec == f.dec && t.type != 'M' && t.type != 'G' && t.type != 'P')
            kind = Carry::Kind::raw;
        else if ((t.type == 'N' || t.type == 'F') && (f.type == 'N' || f.type == 'F') && f.dec == t.dec && f.len <= t.len)
            kind = Carry::Kind::widen;
        plan.push_back(Carry{kind, s, static_cast<int>(i)});
    }
    BulkCopy(to, src).write(plan, {}, for_cond, {});
}

void BulkCopy::by_position(WorkArea& to, WorkArea& src, const std::vector<std::pair<int, rt::Value>>& fixed,
                           const std::function<void()>& before_each) {
    const Structure& ts = to.structure();
    const Structure& ss = src.structure();
    std::vector<Carry> plan;
    for (std::size_t i = 0; i < ss.size(); ++i) {
        const FieldDef& f = ss[i];
        const int at = static_cast<int>(i);
        if (i >= ts.size()) {  // field_put raises for it once a record comes
            plan.push_back(Carry{Carry::Kind::value, at, at});
            continue;
        }
        const FieldDef& t = ts[i];
        const bool numbers = (t.type == 'N' || t.type == 'F') && (f.type == 'N' || f.type == 'F');
        Carry::Kind kind = Carry::Kind::value;
        if (t.type == 'C' && f.type == 'C')
            kind = Carry::Kind::text;
        else if (numbers && t.dec == f.dec)
            kind = Carry::Kind::number;
        else if (t.type == 'D' && f.type == 'D' && t.len == 8 && f.len == 8)
            kind = Carry::Kind::date;
        else if (t.type == 'L' && f.type == 'L' && t.len == 1 && f.len == 1)
            kind = Carry::Kind::logical;
        plan.push_back(Carry{kind, at, at});
    }
    BulkCopy(to, src).write(plan, fixed, {}, before_each);
}

void BulkCopy::write(const std::vector<Carry>& fields, const std::vector<std::pair<int, rt::Value>>& fixed,
                     const RecordFilter& for_cond, const std::function<void()>& before_each) {
    WorkArea& src = from_;
    DbfFile& dbf = *to_.dbf_;
    const Structure& ts = to_.structure();
    const Structure& ss = src.structure();
    // Where each carried field lies in the two records. A field of the same width whose bytes stay
    // as they are when already in their written form (nearly every stored field) is copied with its
    // neighbours in one run of bytes; of those, the numbers, dates and logicals are then looked at,
    // each kind in a pass of its own, and written anew where their bytes are not in that form. What
    // those passes write can raise no error, so the fields written otherwise still raise theirs in
    // the order of the plan.
    struct Run {
        std::size_t from_at, to_at, len;
    };
    std::vector<Run> runs;
    std::vector<Carry> plan, numbers, dates, logicals;
    for (Carry c : fields) {
        c.from_at = static_cast<std::size_t>(src.dbf_->field_offset(c.from));
        c.from_len = static_cast<std::size_t>(ss[static_cast<std::size_t>(c.from)].len);
        c.dec = ss[static_cast<std::size_t>(c.from)].dec;
        if (c.to < static_cast<int>(ts.size())) {
            c.to_at = static_cast<std::size_t>(dbf.field_offset(c.to));
            c.to_len = static_cast<std::size_t>(ts[static_cast<std::size_t>(c.to)].len);
            c.copied = c.kind == Carry::Kind::raw ||
                       (c.from_len == c.to_len && (c.kind == Carry::Kind::text || c.kind == Carry::Kind::number ||
                                                   c.kind == Carry::Kind::date || c.kind == Carry::Kind::logical));
        }
        if (!c.copied) {
            plan.push_back(c);
            continue;
        }
        if (!runs.empty() && runs.back().from_at + runs.back().len == c.from_at && runs.back().to_at + runs.back().len == c.to_at)
            runs.back().len += c.to_len;
        else
            runs.push_back(Run{c.from_at, c.to_at, c.to_len});
        if (c.kind == Carry::Kind::number) numbers.push_back(c);
        if (c.kind == Carry::Kind::date) dates.push_back(c);
        if (c.kind == Carry::Kind::logical) logicals.push_back(c);
    }
    const bool shared = dbf.shared();
    if (shared && !to_.file_locked_ && !dbf.lock_header())
        throw rt::RuntimeError("Append lock failed", rt::kGenLock, to_.path().string(), "append");
    // Lets go of what the copy took, whichever way it ends: the held memos first, then the append lock.
    struct Release {
        DbfFile* dbf;
        bool header;
        bool memos = false;
        ~Release() {
            if (memos) {
                try {
                    dbf->hold_memos(false);
                } catch (...) {  // only after another error, the one reported
                }
            }
            if (header) dbf->unlock_header();
        }
    } release{&dbf, shared && !to_.file_locked_};
    to_.flush_record();
    dbf.hold_memos(true);
    release.memos = true;
    ++to_.ws_.counters().table_rewrites;
    // The record every copy starts from: blank, with the fixed values that encode alike every time
    // and that no carried field overwrites put in once, at the first record.
    std::string blank = dbf.blank_record();
    std::vector<std::pair<int, const rt::Value*>> per_record;
    bool blank_ready = fixed.empty();
    std::string out;
    src.go_top();
    // Only the records there at the start: a table imported into itself must not chase its tail.
    const std::uint32_t last = src.reccount();
    for (; !src.eof(); src.skip(1)) {
        if (src.recno() > last) {
            if (src.ordered()) continue;
            break;
        }
        if (for_cond && !for_cond(src)) continue;
        if (before_each) before_each();
        if (!blank_ready) {
            for (const auto& [pos, v] : fixed) {
                const char type = to_.field(pos).type;
                const int to = pos - 1;  // a structured binding cannot be captured by clang 14
                const bool carried = std::any_of(fields.begin(), fields.end(), [&](const Carry& c) { return c.to == to; });
                if (!carried && (type == 'C' || type == 'N' || type == 'F' || type == 'D' || type == 'L'))
                    dbf.encode(pos - 1, v, blank);
                else
                    per_record.emplace_back(pos - 1, &v);
            }
            blank_ready = true;
        }
        out = blank;
        out[0] = src.deleted() ? '*' : ' ';
        const char* rec = src.record().data();
        for (const Run& r : runs) std::memcpy(out.data() + r.to_at, rec + r.from_at, r.len);
        for (Carry& c : numbers) {
            const char* from = rec + c.from_at;
            if (kept_number(from, c.from_len, c.dec)) continue;
            // Blank numbers are common and all alike: written anew once, then as the first was.
            const bool blank_number = all_blank(from, c.from_len);
            if (blank_number && !c.blank_as.empty()) {
                std::memcpy(out.data() + c.to_at, c.blank_as.data(), c.to_len);
                continue;
            }
            dbf.encode(c.to, src.dbf_->decode(c.from, src.record()), out);
            if (blank_number) c.blank_as.assign(out, c.to_at, c.to_len);
        }
        for (const Carry& c : dates)
            if (!dtos_day(rec + c.from_at)) std::memset(out.data() + c.to_at, ' ', 8);
        for (const Carry& c : logicals) out[c.to_at] = stored_logical(rec[c.from_at]);
        for (const Carry& c : plan) {
            if (c.to >= static_cast<int>(ts.size())) to_.field(c.to + 1);  // raises: no such field
            const char* from = src.record().data() + c.from_at;
            const std::size_t from_len = c.from_len, to_len = c.to_len;
            char* to = out.data() + c.to_at;
            switch (c.kind) {
                case Carry::Kind::raw:
                    std::copy_n(from, to_len, to);
                    continue;
                case Carry::Kind::widen:
                    if (std::find(from, from + from_len, '*') != from + from_len) break;
                    std::copy_n(from, from_len, to + (to_len - from_len));
                    continue;
                case Carry::Kind::text:
                    std::copy_n(from, std::min(from_len, to_len), to);
                    std::fill(to + std::min(from_len, to_len), to + to_len, ' ');
                    continue;
                case Carry::Kind::number: {
                    const std::string_view plain = plain_number(std::string_view(from, from_len), c.dec);
                    if (plain.empty()) break;
                    if (plain.size() > to_len) {
                        std::fill(to, to + to_len, '*');
                    } else {
                        std::fill(to, to + (to_len - plain.size()), ' ');
                        std::copy_n(plain.data(), plain.size(), to + (to_len - plain.size()));
                    }
                    continue;
                }
                case Carry::Kind::date:
                    if (!dtos_day(from))
                        std::fill(to, to + 8, ' ');
                    else
                        std::copy_n(from, 8, to);
                    continue;
                case Carry::Kind::logical:
                    *to = stored_logical(*from);
                    continue;
                case Carry::Kind::fitted: {
                    const rt::Value v = fit(src.dbf_->decode(c.from, src.record()), ts[static_cast<std::size_t>(c.to)]);
                    if (!v.is_nil()) dbf.encode(c.to, v, out);
                    continue;
                }
                case Carry::Kind::value:
                    break;
            }
            if (c.kind == Carry::Kind::widen) {
                const rt::Value v = fit(src.dbf_->decode(c.from, src.record()), ts[static_cast<std::size_t>(c.to)]);
                if (!v.is_nil()) dbf.encode(c.to, v, out);
            } else {
                dbf.encode(c.to, src.dbf_->decode(c.from, src.record()), out);
            }
        }
        for (const auto& [index, v] : per_record) dbf.encode(index, *v, out);
        to_.add_keys(dbf.append_record(out), out);
        to_.ws_.counters().rewritten_bytes += out.size();
    }
    to_.flush_files();
}

}  // namespace qrv::table
