/*
 * Snapshots and restores the product key's guid value in both the 32-bit and 64-bit views of
 * HKEY_LOCAL_MACHINE. ViewState records, when it is built, whether the parent and product keys
 * existed and the value's raw type and bytes. restore() then deletes keys the test created, or
 * writes the value back, or deletes it. SavedViews takes both snapshots in its members'
 * initialisers, so it has to be made before the test touches the registry.
 */
#pragma once
// The product's registry key and its "guid" value in one view: read, written, and put back after a
// test that changes the real key.

#include "settings/RegistryGuid.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace registry_guid_backup {

const wchar_t ParentKey[] = L"Software\\Kestrova Ltd.";

struct StoredValue {
    DWORD type = 0;
    std::string data;
};

inline bool keyExists(REGSAM view, const wchar_t* path = ProductRegistryKey)
{
    UniqueRegistryKey key;
    return RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ | view, key.put()) == ERROR_SUCCESS;
}

inline UniqueRegistryKey createKey(REGSAM view)
{
    UniqueRegistryKey key;
    // EXPECT rather than ASSERT, since gtest's ASSERT only works in functions returning void; on
    // failure the returned key is empty.
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, ProductRegistryKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS | view, nullptr, key.put(), nullptr),
              ERROR_SUCCESS);
    return key;
}

inline void setRaw(REGSAM view, DWORD type, const void* data, DWORD size)
{
    UniqueRegistryKey key = createKey(view);
    ASSERT_EQ(RegSetValueExW(key.get(), GuidValueName, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
}

inline std::optional<StoredValue> readRaw(REGSAM view)
{
    UniqueRegistryKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, ProductRegistryKey, 0, KEY_READ | view, key.put()) != ERROR_SUCCESS)
        return std::nullopt;
    StoredValue value;
    DWORD size = 0;
    // The first call passes no buffer and only fills size with the value's byte count, so that
    // data can be sized for the second call.
    if (RegQueryValueExW(key.get(), GuidValueName, nullptr, &value.type, nullptr, &size) != ERROR_SUCCESS)
        return std::nullopt;
    value.data.resize(size);
    RegQueryValueExW(key.get(), GuidValueName, nullptr, &value.type, reinterpret_cast<BYTE*>(&value.data[0]), &size);
    return value;
}

inline void removeValue(REGSAM view)
{
    UniqueRegistryKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, ProductRegistryKey, 0, KEY_SET_VALUE | view, key.put()) == ERROR_SUCCESS)
        RegDeleteValueW(key.get(), GuidValueName);
}

inline void removeKeys(REGSAM view, bool parentToo)
{
    // RegDeleteKeyExW removes only a key without subkeys, so the parent can go only after the
    // product key is gone.
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, ProductRegistryKey, view, 0);
    if (parentToo)
        RegDeleteKeyExW(HKEY_LOCAL_MACHINE, ParentKey, view, 0);
}

// What one view held before the test, so that it can be put back.
struct ViewState {
    REGSAM view;
    bool parentExisted;
    bool keyExisted;
    std::optional<StoredValue> value;

    explicit ViewState(REGSAM v)
        : view(v)
        , parentExisted(keyExists(v, ParentKey))
        , keyExisted(keyExists(v))
        , value(readRaw(v))
    {
    }

    void restore() const
    {
        // A key the test created is removed whole, with its parent when the parent was absent too;
        // there is no value to put back.
        if (!keyExisted) {
            removeKeys(view, !parentExisted);
            return;
        }
        // setRaw goes through RegCreateKeyExW, so the value comes back with its old type and bytes
        // even if the test deleted the key itself.
        if (value)
            setRaw(view, value->type, value->data.data(), static_cast<DWORD>(value->data.size()));
        else
            removeValue(view);
    }
};

// Both views as they were before the test, put back together.
struct SavedViews {
    const ViewState view32 { KEY_WOW64_32KEY };
    const ViewState view64 { KEY_WOW64_64KEY };

    void restore() const
    {
        view32.restore();
        view64.restore();
    }
};

} // namespace registry_guid_backup
