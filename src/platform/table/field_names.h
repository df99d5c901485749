#pragma once
// Field positions by the names callers spell, in any case. Steps ask a work area for the same few
// names on every record: a name asked before is answered by a pack, one multiplication and a
// compare, with nothing on the stack. A table's structure never changes while it is open, so the
// answers never go stale.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/table/structure.h"

namespace qrv::table {

// Whether two names (fields, aliases, tags) are one, compared without regard to case.
bool same_name(std::string_view a, std::string_view b);

class FieldNames {
public:
    explicit FieldNames(const Structure& fields) : fields_(fields) {}

    // The 1-based position of the field of that name, 0 when there is none.
    int find(std::string_view name) const {
        if (name.size() <= kLongest && mask_ != 0) {
            const Packed k = pack(name);
            const std::uint32_t size = static_cast<std::uint32_t>(name.size() + 1);
            const Slot* in = slots_.data();
            for (std::size_t at = slot_of(k.word, name.size(), mask_);; at = (at + 1) & mask_) {
                const Slot& slot = in[at];
                if (slot.size == size && slot.word[0] == k.word[0] && slot.word[1] == k.word[1]) return slot.pos;
                if (slot.size == 0) break;
            }
        }
        return look_up(name);
    }

private:
    // Names of up to 16 bytes, packed into two words, in an open-addressed table that grows by
    // doubling. A longer name is no field name and is looked up in the structure each time.
    static constexpr std::size_t kLongest = 16;
    struct Packed {
        std::uint64_t word[2];
    };
    struct Slot {
        std::uint64_t word[2];
        std::uint32_t size;  // the name's bytes + 1; 0: a free slot
        int pos;
    };

    // A name of up to 16 bytes as two words, told apart from every other name of its length; loads
    // of fixed widths, overlapping for odd lengths.
    [[gnu::always_inline]] static Packed pack(std::string_view name) {
        const char* p = name.data();
        const std::size_t n = name.size();
        auto load = [](const char* at, auto width) {
            decltype(width) v;
            std::memcpy(&v, at, sizeof v);
            return static_cast<std::uint64_t>(v);
        };
        if (n >= 8) return {{load(p, std::uint64_t{}), load(p + n - 8, std::uint64_t{})}};
        if (n >= 4) return {{load(p, std::uint32_t{}) | load(p + n - 4, std::uint32_t{}) << 32, 0}};
        if (n > 0)
            return {{static_cast<std::uint64_t>(static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[n / 2]) << 8 |
                                                static_cast<unsigned char>(p[n - 1]) << 16),
                     0}};
        return {{0, 0}};
    }
    // One multiplication: the product's high bits depend on every bit of the words (the second
    // turned so that its bytes do not meet the first's in the same places), and there are never
    // more than a few hundred names.
    [[gnu::always_inline]] static std::size_t slot_of(const std::uint64_t (&word)[2], std::size_t size, std::size_t mask) {
        const std::uint64_t h = (word[0] ^ std::rotl(word[1], 29) ^ size) * 0x9E3779B97F4A7C15ull;
        return (h >> 40) & mask;
    }
    // In the structure, then remembered.
    int look_up(std::string_view name) const;

    const Structure& fields_;
    mutable std::vector<Slot> slots_;
    mutable std::size_t mask_ = 0;  // slots_.size() - 1; 0 before the first name
    mutable std::size_t used_ = 0;
};

}  // namespace qrv::table
