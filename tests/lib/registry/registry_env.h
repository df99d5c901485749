#pragma once
// A registry store of its own in a temporary folder, and helpers to look at it from outside the
// code under test.
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/registry/registry.h"
#include "tests/platform/system/scoped_env.h"

namespace qrv::test {

class RegistryEnv {
public:
    explicit RegistryEnv(std::string computer_name = {}) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qrv-libreg-XXXXXX").string();
        dir_ = ::mkdtemp(tmpl.data());
        store = std::make_unique<reg::Registry>(dir_ / "registry.reg", std::move(computer_name));
    }
    ~RegistryEnv() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    const std::filesystem::path& dir() const { return dir_; }

    bool exists(reg::HKEY root, const std::string& path) {
        reg::HKEY h = 0;
        if (store->RegOpenKeyExA(root, path, 0, reg::KEY_READ, &h) != reg::ERROR_SUCCESS) return false;
        store->RegCloseKey(h);
        return true;
    }
    // Writes a value with every missing key on the way.
    void put(reg::HKEY root, const std::string& path, const std::string& name, reg::DWORD type,
             const std::string& data) {
        reg::HKEY h = 0;
        store->RegCreateKeyExA(root, path, 0, "", 0, reg::KEY_ALL_ACCESS, &h, nullptr);
        store->RegSetValueExA(h, name, 0, type, data);
        store->RegCloseKey(h);
    }
    std::optional<std::string> data(reg::HKEY root, const std::string& path, const std::string& name) {
        reg::HKEY h = 0;
        if (store->RegOpenKeyExA(root, path, 0, reg::KEY_READ, &h) != reg::ERROR_SUCCESS) return std::nullopt;
        reg::DWORD size = 0;
        std::optional<std::string> out;
        if (store->RegQueryValueExA(h, name, nullptr, nullptr, &size) == reg::ERROR_SUCCESS) {
            std::string buf(size, ' ');
            store->RegQueryValueExA(h, name, nullptr, &buf, &size);
            out = buf;
        }
        store->RegCloseKey(h);
        return out;
    }

    std::unique_ptr<reg::Registry> store;

private:
    std::filesystem::path dir_;
};

}  // namespace qrv::test
