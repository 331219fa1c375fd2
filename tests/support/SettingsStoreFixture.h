#pragma once
// A settings store in a folder of the test's own, with the log of the test read back as text.

#include "LogLines.h"
#include "SettingsLogFixture.h"

#include "settings/ConfigManager.h"
#include "settings/SettingsKeys.h"

#include "StringCipher.h"
#include "TempFolder.h"

#include <windows.h>

#include <algorithm>
#include <memory>

class SettingsStoreFixture : public SettingsLogFixture {
protected:
    // A manager as the service has it at start: defaults written, then the document loaded.
    std::unique_ptr<ConfigManager> startManager() const
    {
        auto manager = std::make_unique<ConfigManager>(store.path());
        setDefaultUpdateIntervals(manager->generalSection());
        manager->generalSection().loadAndDecrypt();
        return manager;
    }

    std::wstring document(const std::wstring& name) const { return store.file(name); }
    std::string narrowDocument(const std::wstring& name) const
    {
        const std::wstring path = document(name);
        return std::string(path.begin(), path.end());
    }

    // The document's JSON text as the store wrote it.
    std::string decryptedDocument(const std::wstring& name) const
    {
        return decryptString(readWholeFile(document(name)));
    }

    std::vector<std::wstring> filesInStore() const
    {
        std::vector<std::wstring> names = namesIn(store.path());
        std::sort(names.begin(), names.end());
        return names;
    }

    TempFolder store;
};
