/*
 * Finds the device identifier: the settings' value when it is GUID text, else the registry's, else
 * a newly generated one. Whatever it keeps is written back so that the settings and the registry
 * agree. generateGuid makes the GUID with CoCreateGuid and its text with UuidToStringW, and
 * RpcString frees that text with RpcStringFreeW.
 */
#include "ClientGuid.h"

#include "settings/ConfigManager.h"
#include "settings/GuidText.h"
#include "settings/RegistryGuid.h"
#include "settings/SettingsKeys.h"

#include "Handles.h"
#include "LoggedText.h"
#include "Logger.h"

#include <rpc.h>

#include <stdexcept>

namespace {

struct RpcStringTraits {
    static RPC_WSTR none() noexcept { return nullptr; }
    static bool valid(RPC_WSTR h) noexcept { return h != nullptr; }
    // RpcStringFreeW takes the address of a copy, so the null it writes there does not reach the
    // owner.
    static void close(RPC_WSTR h) noexcept { RpcStringFreeW(&h); }
};
using RpcString = UniqueOwner<RPC_WSTR, RpcStringTraits>;

void writeRegistryGuid(const std::wstring& id)
{
    RegistryGuidWriter(GuidValueName).write(id);
}

} // namespace

WinResult<std::wstring> generateGuid()
{
    GUID id;
    const HRESULT created = CoCreateGuid(&id);
    if (FAILED(created))
        return WinStatus::failure(static_cast<DWORD>(created));
    RpcString text;
    const RPC_STATUS converted = UuidToStringW(&id, text.put());
    if (converted != RPC_S_OK)
        return WinStatus::failure(static_cast<DWORD>(converted));
    return std::wstring(reinterpret_cast<const wchar_t*>(text.get()));
}

std::wstring getClientGuid(bool& isNew)
{
    ConfigSection& settings = mainSettings();
    std::wstring id = settings.getValue<std::wstring>(SettingsKeys::ClientGuid);
    // A valid stored value is written to the registry on every call, which keeps the registry in
    // step.
    if (isGuidText(id)) {
        writeRegistryGuid(id);
        return id;
    }
    // Any local user can write the setting: what is no GUID is neither sent nor written to the
    // registry, but replaced as if nothing were stored (by the registry's identifier, else a new one).
    if (!id.empty())
        Logger::instance().write("getClientGuid: the stored identifier is no GUID and is replaced:", loggedText(id));

    id = readRegistryGuid();
    // A registry value is copied into the settings only; the registry is left as it is.
    if (!id.empty())
        settings.setValue(SettingsKeys::ClientGuid, id);

    if (id.empty()) {
        const WinResult<std::wstring> generated = generateGuid();
        if (!generated) {
            Logger::instance().write("Error generating GUID", generated.error());
            // The failure is logged with the system error before the exception, which carries only
            // a fixed text.
            throw std::runtime_error("GenGuid failed");
        }
        id = *generated;
        settings.setValue(SettingsKeys::ClientGuid, id);
        writeRegistryGuid(id);
        isNew = true;
    }
    return id;
}
