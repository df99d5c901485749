/*
 * Answers a name that FieldNames::find missed: a case-insensitive search of the structure, whose
 * answer is then stored in the open-addressed slots so the next find of that spelling hits.
 */
#include "platform/table/field_names.h"

#include <algorithm>

#include "platform/text/codepage.h"

namespace qrv::table {

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && text::upper852(static_cast<unsigned char>(a[i])) != text::upper852(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

int FieldNames::look_up(std::string_view name) const {
    int pos = 0;
    // The first matching field wins; pos stays 0 when no field matches.
    for (std::size_t i = 0; i < fields_.size() && pos == 0; ++i)
        if (same_name(fields_[i].name, name)) pos = static_cast<int>(i) + 1;
    // Names built at run time must not grow the table without end.
    if (name.size() > kLongest || used_ >= 512) return pos;
    // Slots stay at most half full, so a probe always reaches a free slot. The first name makes 32
    // slots; each growth doubles them and reinserts every name.
    if (2 * (used_ + 1) > slots_.size()) {
        std::vector<Slot> old(std::max<std::size_t>(32, 2 * slots_.size()), Slot{{0, 0}, 0, 0});
        old.swap(slots_);
        mask_ = slots_.size() - 1;
        for (const Slot& slot : old) {
            if (slot.size == 0) continue;
            // A slot's size is the name length plus one, so size - 1 hashes the name as find does.
            std::size_t to = slot_of(slot.word, slot.size - 1, mask_);
            while (slots_[to].size != 0) to = (to + 1) & mask_;
            slots_[to] = slot;
        }
    }
    const Packed k = pack(name);
    std::size_t at = slot_of(k.word, name.size(), mask_);
    while (slots_[at].size != 0) at = (at + 1) & mask_;
    // A 0 position is stored too, so the next find of a name that is no field is also answered
    // from the slots.
    slots_[at] = Slot{{k.word[0], k.word[1]}, static_cast<std::uint32_t>(name.size() + 1), pos};
    ++used_;
    return pos;
}

}  // namespace qrv::table
