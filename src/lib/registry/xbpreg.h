#pragma once
// XbpReg: one registry key, named by a path that begins with the name of a root key. Every
// operation opens the key, does its work and closes it again; nothing is held in between.
// Names, strings and paths pass to and from the registry as they are (ANSI); callers convert.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/registry/registry.h"
#include "platform/runtime/value.h"

namespace qrv {

class XbpReg {
    // Instance variables, all hidden.
    reg::HKEY nHKey = 0;
    std::string cKey;
    reg::HKEY nKeyHandle = 0;
    bool lStatus = false;
    reg::LONG nCallSuccess = 0;
    int nDllHandle = 0;
    rt::Value xValue;
    std::string cClass;
    reg::DWORD nClass = 0;
    reg::DWORD nSubKeys = 0;
    reg::DWORD nMaxSubKeyLen = 0;
    reg::DWORD nMaxClassLen = 0;
    reg::DWORD nValues = 0;
    reg::DWORD nMaxValueNameLen = 0;
    reg::DWORD nMaxValueLen = 0;
    reg::DWORD nSecurityDescriptor = 0;
    std::string cLastWriteTime;
    double nLastWriteTime = 0;
    std::string cReadBinaryTypeAs = "A";
    std::string cSaveStringTypeAs = "C";

    reg::Registry* store_;
    friend struct XbpRegProbe;  // tests look at the hidden state

    // Hidden methods.
    reg::LONG RegOpenKeyEx(const std::string& sub_key, const rt::Value& mask = {});
    reg::LONG RegCreateKeyEx(const std::string& sub_key);
    reg::LONG RegQueryInfoKey();
    reg::LONG RegCloseKey();
    std::string RegEnumKeyEx(reg::DWORD index);
    rt::Array RegEnumValue(reg::DWORD index, const rt::Value& with_data = {});

public:
    // The class object's new: makes the object and runs Init with the same arguments. store: the
    // registry to work on (null: the user's).
    explicit XbpReg(const rt::Value& path = {}, const rt::Value& create = {}, const rt::Value& keep = {},
                    reg::Registry* store = nullptr);

    XbpReg& Init(const rt::Value& path = {}, const rt::Value& create = {}, const rt::Value& keep = {});
    XbpReg& Create();
    bool NewKey(const rt::Value& name = {}, const rt::Value& stay = {});
    bool DelKey(const rt::Value& name = {});
    rt::Value GetValue(const rt::Value& name = {});
    bool SetValue(const rt::Value& name, const rt::Value& value);
    bool DelValue(const rt::Value& name = {});
    rt::Array KeyList();
    bool MoveUp();
    bool MoveDown(const rt::Value& name = {});
    rt::Array ValueList(const rt::Value& with_data = {});
    // Access and assign methods: the form with an argument answers an assignment.
    rt::Value Standard();
    rt::Value Standard(const rt::Value& value);
    std::string ReadBinType() const { return cReadBinaryTypeAs; }
    std::string ReadBinType(const rt::Value& value);
    std::string SaveStringType() const { return cSaveStringTypeAs; }
    std::string SaveStringType(const rt::Value& value);
    bool Status() const { return lStatus; }
    std::string KeyName() const;
    static void INITCLASS() {}
};

// The class object that XBPREG returns.
class XbpRegClass {
public:
    std::string className() const { return "XbpReg"; }
    XbpReg New(const rt::Value& path = {}, const rt::Value& create = {}, const rt::Value& keep = {},
               reg::Registry* store = nullptr) const {
        return XbpReg(path, create, keep, store);
    }
};

// Defines the class on its first call (running INITCLASS) and returns the class object.
const XbpRegClass& XBPREG();

// Position (from 1) of the n-th occurrence of search in text, occurrences overlapping; 0 when there
// are fewer (or n is 0), -1 when n is negative.
int ATNUM(std::string_view search, std::string_view text, int n);

}  // namespace qrv
