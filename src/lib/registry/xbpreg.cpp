#include "lib/registry/xbpreg.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "lib/registry/store.h"
#include "lib/registry/var2bin.h"
#include "platform/system/system.h"
#include "platform/text/codepage.h"
#include "platform/text/collation.h"
#include "platform/text/plain.h"

namespace qrv {

namespace {

struct Root {
    std::string_view name;
    reg::HKEY handle;
};
// In the order Init tries them.
constexpr std::array<Root, 6> kRoots = {{
    {"HKEY_LOCAL_MACHINE", reg::HKEY_LOCAL_MACHINE},
    {"HKEY_CLASSES_ROOT", reg::HKEY_CLASSES_ROOT},
    {"HKEY_USERS", reg::HKEY_USERS},
    {"HKEY_CURRENT_USER", reg::HKEY_CURRENT_USER},
    {"HKEY_CURRENT_CONFIG", reg::HKEY_CURRENT_CONFIG},
    {"HKEY_DYN_DATA", reg::HKEY_DYN_DATA},
}};

// Access masks of the operations.
constexpr reg::REGSAM kInitAccess = reg::KEY_QUERY_VALUE;
constexpr reg::REGSAM kCreateAccess = reg::KEY_CREATE_SUB_KEY;
constexpr reg::REGSAM kReadAccess = reg::KEY_READ;
constexpr reg::REGSAM kWriteAccess = reg::KEY_WRITE | reg::KEY_QUERY_VALUE;
constexpr reg::REGSAM kAllAccess = reg::KEY_ALL_ACCESS;

constexpr int kLibraryLoaded = 1;

// A self-referencing variable would otherwise expand for ever.
constexpr int kMaxExpansions = 1000;
constexpr std::size_t kMaxExpandedLength = 32767;

// The runtime's test for an empty string.
bool blank(std::string_view s) { return s.find_first_not_of(" \t\r\n") == std::string_view::npos; }

std::string text_of(const rt::Value& v) { return v.is_char() ? v.str() : std::string(); }

std::int32_t int32_le(std::string_view b) {
    std::uint32_t n = 0;
    for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(b[static_cast<std::size_t>(i)]);
    return static_cast<std::int32_t>(n);
}

std::string bytes_le(std::uint64_t n, int count) {
    std::string s;
    for (int i = 0; i < count; ++i) s += static_cast<char>((n >> (8 * i)) & 0xFF);
    return s;
}

// The registry needs no library here; the handle only keeps the object's bookkeeping honest.
void load_library(int& handle) {
    if (handle == 0) handle = kLibraryLoaded;
}

// A FILETIME as its 8 bytes and as one number: the low half plus the high half times 2^32.
void split_time(reg::FILETIME t, std::string& bytes, double& number) {
    bytes = bytes_le(t, 8);
    number = static_cast<double>(t & 0xFFFFFFFFu) + static_cast<double>(t >> 32) * 4294967296.0;
}

// A number as REG_DWORD data: truncated toward zero through a checked 64-bit value; nothing that a
// signed 32-bit integer cannot hold (nor NaN or an infinity) is written.
std::optional<std::string> dword_of(double n) {
    if (!std::isfinite(n) || std::fabs(n) >= 9.2e18) return std::nullopt;
    auto whole = static_cast<std::int64_t>(std::trunc(n));
    if (whole < INT32_MIN || whole > INT32_MAX) return std::nullopt;
    return bytes_le(static_cast<std::uint32_t>(static_cast<std::int32_t>(whole)), 4);
}

// Replaces each %name% by the environment variable, pairing the signs strictly from the left and
// scanning inserted values too, within a bound.
std::string expand_references(std::string text) {
    for (int done = 0; text.find('%') != std::string::npos; ++done) {
        int first = ATNUM("%", text, 1);
        int second = ATNUM("%", text, 2);
        if (second == 0 || done == kMaxExpansions || text.size() > kMaxExpandedLength) break;
        auto a = static_cast<std::size_t>(first), b = static_cast<std::size_t>(second);
        std::string name = text.substr(a, b - a - 1);
        std::string value = name.empty() ? std::string() : sys::getenv_ansi(name).value_or("");
        text = text.substr(0, a - 1) + value + text.substr(b);
    }
    return text;
}

void sort_by_upper_name(rt::Array& a, bool pairs) {
    const auto& weights = text::polish_collation();
    auto name = [pairs](const rt::Value& v) -> const std::string& { return pairs ? v.array()[0].str() : v.str(); };
    std::stable_sort(a.begin(), a.end(), [&](const rt::Value& x, const rt::Value& y) {
        return text::collate_compare(weights, text::upper852(name(x)), text::upper852(name(y))) < 0;
    });
}

// Decodes registry data by its type. For GetValue, REG_EXPAND_SZ is expanded; an enumeration
// gives NIL for it. Every length is checked: data too short for its type gives NIL.
rt::Value decode(reg::DWORD type, std::string_view data, reg::DWORD size, const std::string& binary_as,
                 bool expand) {
    if (size > data.size()) return {};
    data = data.substr(0, size);
    switch (type) {
        case reg::REG_SZ: return std::string(data.substr(0, size ? size - 1 : 0));
        case reg::REG_EXPAND_SZ:
            if (!expand) return {};
            return expand_references(std::string(data.substr(0, size ? size - 1 : 0)));
        case reg::REG_BINARY:
            if (binary_as == "A") return BIN2VAR(data);
            if (binary_as == "C") return std::string(data);
            if (binary_as == "N" && size >= 4) return int32_le(data);
            return {};
        case reg::REG_DWORD:
            if (size != 4) return {};
            return int32_le(data);
        default: return {};
    }
}

}  // namespace

XbpReg::XbpReg(const rt::Value& path, const rt::Value& create, const rt::Value& keep, reg::Registry* store)
    : store_(store ? store : &system_registry()) {
    Init(path, create, keep);
}

reg::LONG XbpReg::RegOpenKeyEx(const std::string& sub_key, const rt::Value& mask) {
    nCallSuccess = 1;
    load_library(nDllHandle);
    if (nHKey != 0) {
        const auto sam = mask.is_num() ? static_cast<reg::REGSAM>(mask.num()) : kAllAccess;
        reg::HKEY handle = 0;
        nCallSuccess = store_->RegOpenKeyExA(nHKey, sub_key, 0, sam, &handle);
        if (nCallSuccess == reg::ERROR_SUCCESS) {
            nKeyHandle = handle;
            nCallSuccess = RegQueryInfoKey();
        }
    }
    return nCallSuccess;
}

reg::LONG XbpReg::RegCreateKeyEx(const std::string& sub_key) {
    nCallSuccess = 1;
    load_library(nDllHandle);
    reg::HKEY handle = 0;
    reg::DWORD disposition = 0;
    nCallSuccess = store_->RegCreateKeyExA(nHKey, sub_key, 0, "", 0, kAllAccess, &handle, &disposition);
    if (nCallSuccess == reg::ERROR_SUCCESS) {
        nKeyHandle = handle;
        RegQueryInfoKey();
        RegCloseKey();
    }
    return nCallSuccess;
}

reg::LONG XbpReg::RegQueryInfoKey() {
    nCallSuccess = 1;
    load_library(nDllHandle);
    reg::KeyInfo info;
    nCallSuccess = store_->RegQueryInfoKeyA(nKeyHandle, &info);
    if (nCallSuccess == reg::ERROR_SUCCESS) {
        cClass = "";
        nClass = 0;
        nSubKeys = info.sub_keys;
        nMaxSubKeyLen = info.max_sub_key_len;
        nMaxClassLen = info.max_class_len;
        nValues = info.values;
        nMaxValueNameLen = info.max_value_name_len;
        nMaxValueLen = info.max_value_len;
        nSecurityDescriptor = info.security_descriptor;
        split_time(info.last_write, cLastWriteTime, nLastWriteTime);
    }
    return nCallSuccess;
}

reg::LONG XbpReg::RegCloseKey() {
    load_library(nDllHandle);
    nCallSuccess = store_->RegCloseKey(nKeyHandle);
    if (nCallSuccess == reg::ERROR_SUCCESS) nKeyHandle = 0;
    if (nDllHandle != 0) nDllHandle = 0;
    return nCallSuccess;
}

std::string XbpReg::RegEnumKeyEx(reg::DWORD index) {
    std::string name(static_cast<std::size_t>(nMaxSubKeyLen) + 1, ' ');
    reg::DWORD length = nMaxSubKeyLen + 1;
    reg::FILETIME written = 0;
    load_library(nDllHandle);
    nCallSuccess = store_->RegEnumKeyExA(nKeyHandle, index, &name, &length, &written);
    if (nCallSuccess != reg::ERROR_SUCCESS) return "";
    split_time(written, cLastWriteTime, nLastWriteTime);
    return std::string(text::trim_right(std::string_view(name).substr(0, length)));
}

rt::Array XbpReg::RegEnumValue(reg::DWORD index, const rt::Value& with_data) {
    std::string name(static_cast<std::size_t>(nMaxValueNameLen) + 1, ' ');
    reg::DWORD name_length = nMaxValueNameLen + 1;
    std::string data(static_cast<std::size_t>(nMaxValueLen) + 1, ' ');
    reg::DWORD size = nMaxValueLen + 1;
    reg::DWORD type = 0;
    rt::Array pair;
    load_library(nDllHandle);
    xValue = {};
    nCallSuccess = store_->RegEnumValueA(nKeyHandle, index, &name, &name_length, &type, &data, &size);
    if (nCallSuccess == reg::ERROR_SUCCESS) {
        pair.emplace_back(std::string(text::trim_right(std::string_view(name).substr(0, name_length))));
        if (with_data.is_nil() || (with_data.is_logical() && with_data.logical()))
            xValue = decode(type, data, size, cReadBinaryTypeAs, false);
        pair.push_back(xValue);
    }
    return pair;
}

XbpReg& XbpReg::Init(const rt::Value& path_arg, const rt::Value& create_arg, const rt::Value& keep_arg) {
    std::string path = text_of(path_arg);
    const bool create = create_arg.is_logical() && create_arg.logical();
    const bool keep = keep_arg.is_logical() && keep_arg.logical();

    lStatus = false;
    nDllHandle = 0;
    cClass = cLastWriteTime = "";
    nClass = nSubKeys = nMaxSubKeyLen = nMaxClassLen = nValues = nMaxValueNameLen = nMaxValueLen =
        nSecurityDescriptor = 0;
    nLastWriteTime = 0;
    if (!keep) {
        cReadBinaryTypeAs = "A";
        cSaveStringTypeAs = "C";
    }
    if (blank(path)) return *this;
    if (path[0] == '\\') path.erase(0, 1);
    const std::size_t slash = path.find('\\');
    nHKey = 0;
    for (const auto& root : kRoots) {
        if (path.starts_with(root.name)) {
            nHKey = root.handle;
            break;
        }
    }
    if (nHKey == 0) return *this;
    cKey = slash == std::string::npos ? "" : path.substr(slash + 1);
    if (RegOpenKeyEx(cKey, static_cast<double>(kInitAccess)) == reg::ERROR_SUCCESS)
        lStatus = true;
    else if (create && RegCreateKeyEx(cKey) == reg::ERROR_SUCCESS)
        lStatus = true;
    RegCloseKey();
    return *this;
}

XbpReg& XbpReg::Create() {
    if (!lStatus && nHKey != 0) {
        if (RegOpenKeyEx(cKey, static_cast<double>(kCreateAccess)) == reg::ERROR_SUCCESS)
            lStatus = true;
        else if (RegCreateKeyEx(cKey) == reg::ERROR_SUCCESS)
            lStatus = true;
        RegCloseKey();
    }
    return *this;
}

bool XbpReg::NewKey(const rt::Value& name, const rt::Value& stay_arg) {
    const std::string old_path = KeyName();
    const std::string sub = text_of(name);
    const bool stay = !stay_arg.is_logical() || stay_arg.logical();
    if (blank(sub)) return false;
    Init(old_path + "\\" + sub, true, true);
    if (!lStatus) {
        Init(old_path, false, true);
        return false;
    }
    if (stay) Init(old_path, false, true);
    return true;
}

bool XbpReg::DelKey(const rt::Value& name) {
    nCallSuccess = 1;
    load_library(nDllHandle);
    bool deleted = false;
    if (RegOpenKeyEx(cKey, static_cast<double>(kAllAccess)) == reg::ERROR_SUCCESS && name.is_char()) {
        nCallSuccess = store_->RegDeleteKeyA(nKeyHandle, name.str());
        deleted = nCallSuccess == reg::ERROR_SUCCESS;
    }
    RegCloseKey();
    return deleted;
}

rt::Value XbpReg::GetValue(const rt::Value& name) {
    nCallSuccess = 1;
    load_library(nDllHandle);
    xValue = {};
    if (RegOpenKeyEx(cKey, static_cast<double>(kReadAccess)) == reg::ERROR_SUCCESS) {
        std::string data(nMaxValueLen, ' ');
        reg::DWORD size = nMaxValueLen;
        reg::DWORD type = 0;
        nCallSuccess = store_->RegQueryValueExA(nKeyHandle, text_of(name), &type, &data, &size);
        if (nCallSuccess == reg::ERROR_SUCCESS) xValue = decode(type, data, size, cReadBinaryTypeAs, true);
    }
    RegCloseKey();
    return xValue;
}

bool XbpReg::SetValue(const rt::Value& name, const rt::Value& value) {
    nCallSuccess = 1;
    load_library(nDllHandle);
    reg::DWORD type = reg::REG_NONE;
    std::optional<std::string> data = std::string();
    if (value.is_char()) {
        if (cSaveStringTypeAs == "C") {
            type = reg::REG_SZ;
            data = value.str() + '\0';
        } else if (cSaveStringTypeAs == "B") {
            type = reg::REG_BINARY;
            data = value.str();
        }
    } else if (value.is_num()) {
        type = reg::REG_DWORD;
        data = dword_of(value.num());
    } else if (value.is_array()) {
        type = reg::REG_BINARY;
        data = VAR2BIN(value);
    }
    if (!data) {
        // Nothing is written of a value the registry type cannot hold.
        nCallSuccess = reg::ERROR_INVALID_PARAMETER;
        nDllHandle = 0;
        return false;
    }
    bool written = false;
    if (RegOpenKeyEx(cKey, static_cast<double>(kWriteAccess)) == reg::ERROR_SUCCESS) {
        nCallSuccess = store_->RegSetValueExA(nKeyHandle, text_of(name), 0, type, *data);
        written = nCallSuccess == reg::ERROR_SUCCESS;
    }
    RegCloseKey();
    return written;
}

bool XbpReg::DelValue(const rt::Value& name) {
    nCallSuccess = 1;
    load_library(nDllHandle);
    bool deleted = false;
    if (RegOpenKeyEx(cKey, static_cast<double>(kAllAccess)) == reg::ERROR_SUCCESS) {
        nCallSuccess = store_->RegDeleteValueA(nKeyHandle, text_of(name));
        deleted = nCallSuccess == reg::ERROR_SUCCESS;
    }
    RegCloseKey();
    return deleted;
}

rt::Array XbpReg::KeyList() {
    rt::Array names;
    nCallSuccess = 1;
    load_library(nDllHandle);
    if (RegOpenKeyEx(cKey, static_cast<double>(kReadAccess)) == reg::ERROR_SUCCESS) {
        for (std::int64_t i = nSubKeys; i >= 0; --i) {
            std::string name = RegEnumKeyEx(static_cast<reg::DWORD>(i));
            if (!name.empty()) names.emplace_back(std::move(name));
        }
    }
    RegCloseKey();
    sort_by_upper_name(names, false);
    return names;
}

bool XbpReg::MoveUp() {
    const std::string path = KeyName();
    const std::size_t last = path.rfind('\\');
    if (last == std::string::npos || last + 1 <= 1) return false;
    Init(path.substr(0, last), false, true);
    return lStatus;
}

bool XbpReg::MoveDown(const rt::Value& name) {
    const std::string old_path = KeyName();
    const std::string sub = text_of(name);
    if (blank(sub)) return false;
    Init(old_path + "\\" + sub, false, true);
    if (lStatus) return true;
    Init(old_path, false, true);
    return false;
}

rt::Array XbpReg::ValueList(const rt::Value& with_data) {
    rt::Array pairs;
    nCallSuccess = 1;
    load_library(nDllHandle);
    if (RegOpenKeyEx(cKey, static_cast<double>(kReadAccess)) == reg::ERROR_SUCCESS) {
        const rt::Value flag = with_data.is_nil() ? rt::Value(true) : with_data;
        for (std::int64_t i = nValues; i >= 0; --i) {
            rt::Array pair = RegEnumValue(static_cast<reg::DWORD>(i), flag);
            if (!pair.empty()) pairs.emplace_back(std::move(pair));
        }
    }
    RegCloseKey();
    sort_by_upper_name(pairs, true);
    return pairs;
}

rt::Value XbpReg::Standard() { return GetValue(""); }

rt::Value XbpReg::Standard(const rt::Value& value) {
    if (!value.is_nil()) SetValue("", value);
    return GetValue("");
}

std::string XbpReg::ReadBinType(const rt::Value& value) {
    if (value.is_char()) cReadBinaryTypeAs = value.str();
    return cReadBinaryTypeAs;
}

std::string XbpReg::SaveStringType(const rt::Value& value) {
    if (value.is_char()) cSaveStringTypeAs = value.str();
    return cSaveStringTypeAs;
}

std::string XbpReg::KeyName() const {
    std::string path = "\\";
    for (const auto& root : kRoots)
        if (root.handle == nHKey) path += root.name;
    if (!cKey.empty()) path += "\\" + cKey;
    return path;
}

const XbpRegClass& XBPREG() {
    static const XbpRegClass cls = [] {
        XbpReg::INITCLASS();
        return XbpRegClass{};
    }();
    return cls;
}

int ATNUM(std::string_view search, std::string_view text, int n) {
    if (n < 0) return -1;
    if (search.empty()) return 0;
    int count = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(search, start);
        if (at == std::string_view::npos) return 0;
        if (++count == n) return static_cast<int>(at) + 1;
        start = at + 1;
    }
}

}  // namespace qrv
