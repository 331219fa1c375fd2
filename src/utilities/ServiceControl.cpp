/*
 * Carries out the console's service actions through the control manager: each action opens the
 * manager and the service with only the rights it needs, acts, prints the outcome and returns at
 * the first failed step. Stopping and removing share stopOpenedService, and start and stop follow
 * the state with waitWhilePending, fed by a query made from the opened service handle.
 * installService registers the program's quoted path as an automatically started service, and
 * updateServiceDacl adds start rights for the localized everyone group, named by
 * everyoneAccountName, to the service's access list.
 */
#include "ServiceControl.h"

#include "Handles.h"
#include "Logger.h"
#include "PendingWait.h"
#include "ServiceIdentity.h"

#include <aclapi.h>

#include <cstdio>
#include <vector>

namespace {

// The status as the control manager reports it now.
ServiceStatusQuery statusOf(SC_HANDLE service)
{
    // The lambda keeps the raw handle, so the service handle must stay open for as long as the
    // query is used.
    return [service](SERVICE_STATUS& status) { return QueryServiceStatus(service, &status) != FALSE; };
}

// Stops the service and waits for it, as the stop and remove actions share it.
void stopOpenedService(SC_HANDLE service)
{
    SERVICE_STATUS status {};
    // Any failure of the stop request is printed as already stopped, and no wait follows.
    if (!ControlService(service, SERVICE_CONTROL_STOP, &status)) {
        wprintf(L"\n%ls is already stopped.\n", ServiceName);
        return;
    }
    wprintf(L"Stopping %ls.", ServiceName);
    // This is the state once it is no longer stop pending; anything but stopped is printed as a
    // failure.
    const DWORD state = waitWhilePending(statusOf(service), SERVICE_STOP_PENDING);
    if (state == SERVICE_STOPPED)
        wprintf(L"\n%ls is stopped.\n", ServiceName);
    else
        wprintf(L"\n%ls failed to stop.\n", ServiceName);
}

} // namespace

WinResult<std::wstring> modulePath(HMODULE module, DWORD capacity)
{
    std::vector<wchar_t> buffer(capacity);
    const DWORD length = GetModuleFileNameW(module, buffer.data(), capacity);
    if (length == 0)
        return WinStatus::failure(GetLastError());
    // A path that fills the buffer was cut to fit (and is not terminated before Vista).
    if (length >= capacity)
        return WinStatus::failure(ERROR_INSUFFICIENT_BUFFER);
    // length counts the characters without the terminator.
    return std::wstring(buffer.data(), length);
}

void installService()
{
    // With MAX_PATH, a path of up to 259 characters fits; one of 260 fills the buffer, returns 260
    // and is refused as too long.
    const WinResult<std::wstring> program = modulePath(nullptr, MAX_PATH);
    if (!program) {
        const DWORD error = program.error();
        if (error == ERROR_INSUFFICIENT_BUFFER)
            wprintf(L"The program's path is longer than %d characters: the service cannot be installed from there.\n",
                    MAX_PATH - 1);
        else
            wprintf(L"GetModuleFileNameW failed w/err 0x%08lx\n", error);
        return;
    }
    // Quoted: unquoted, a blank in the path (C:\Program Files\...) lets the control manager start
    // C:\Program.exe in its place.
    const std::wstring imagePath = L"\"" + *program + L"\"";
    UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
    if (!manager) {
        wprintf(L"OpenSCManager failed w/err 0x%08lx\n", GetLastError());
        return;
    }
    // The empty double-NUL list gives no dependencies, and the null account makes the service run
    // as LocalSystem.
    UniqueServiceHandle service(CreateServiceW(manager.get(), ServiceName, ServiceDisplayName, SERVICE_ALL_ACCESS,
                                               SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                               imagePath.c_str(), nullptr, nullptr, L"\0", nullptr, nullptr));
    if (!service) {
        wprintf(L"CreateService failed w/err 0x%08lx\n", GetLastError());
        return;
    }
    // The structure's field is not const, while the description is only read.
    SERVICE_DESCRIPTIONW description { const_cast<wchar_t*>(ServiceDescription) };
    // A failed description is only printed and leaves the service installed.
    if (!ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_DESCRIPTION, &description))
        wprintf(L"Failed setting service description 0x%08lx\n", GetLastError());
    wprintf(L"%ls is installed.\n", ServiceName);
}

void stopService()
{
    UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) {
        wprintf(L"OpenSCManager failed w/err 0x%08lx\n", GetLastError());
        return;
    }
    // Stopping needs the query right too, because the wait reads the status.
    UniqueServiceHandle service(OpenServiceW(manager.get(), ServiceName, SERVICE_STOP | SERVICE_QUERY_STATUS));
    if (!service) {
        wprintf(L"OpenService failed w/err 0x%08lx\n", GetLastError());
        return;
    }
    stopOpenedService(service.get());
}

void uninstallService()
{
    UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) {
        wprintf(L"OpenSCManager failed w/err 0x%08lx\n", GetLastError());
        return;
    }
    // One handle serves both the stop and the deletion; the deletion is asked for even when the
    // stop failed.
    UniqueServiceHandle service(OpenServiceW(manager.get(), ServiceName, DELETE | SERVICE_STOP | SERVICE_QUERY_STATUS));
    if (!service) {
        wprintf(L"OpenService failed w/err 0x%08lx\n", GetLastError());
        return;
    }
    stopOpenedService(service.get());
    // DeleteService marks the service for removal; the control manager removes it once its handles
    // are closed.
    if (DeleteService(service.get()))
        wprintf(L"%ls is removed.\n", ServiceName);
    else
        wprintf(L"DeleteService failed w/err 0x%08lx\n", GetLastError());
}

void startService()
{
    UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) {
        const DWORD error = GetLastError();
        wprintf(L"OpenSCManager failed w/err 0x%08lx\n", error);
        // Unlike the other actions, startService also writes these failures to the log.
        LOG_ERROR << "OpenSCManager failed w/err " << error;
        return;
    }
    UniqueServiceHandle service(OpenServiceW(manager.get(), ServiceName, SERVICE_START | SERVICE_QUERY_STATUS));
    if (!service) {
        const DWORD error = GetLastError();
        wprintf(L"OpenService failed w/err 0x%08lx\n", error);
        LOG_ERROR << "OpenService failed w/err " << error;
        return;
    }
    if (!StartServiceW(service.get(), 0, nullptr)) {
        wprintf(L"\nFailed to start %ls, error:%d.\n", ServiceName, static_cast<int>(GetLastError()));
        return;
    }
    wprintf(L"Starting %ls.", ServiceName);
    // Waits while the service reports start pending; any state other than running afterwards is
    // printed as a failure.
    const DWORD state = waitWhilePending(statusOf(service.get()), SERVICE_START_PENDING);
    if (state == SERVICE_RUNNING)
        wprintf(L"\n%ls is started.\n", ServiceName);
    else
        wprintf(L"\n%ls failed to start.\n", ServiceName);
}

void changeStartType(DWORD startType)
{
    UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) {
        wprintf(L"OpenSCManager failed w/err 0x%08lx\n", GetLastError());
        return;
    }
    UniqueServiceHandle service(OpenServiceW(manager.get(), ServiceName, SERVICE_CHANGE_CONFIG));
    if (!service) {
        wprintf(L"OpenService failed w/err 0x%08lx\n", GetLastError());
        return;
    }
    // Only the start type changes: SERVICE_NO_CHANGE and the null arguments leave every other
    // setting as it is.
    if (ChangeServiceConfigW(service.get(), SERVICE_NO_CHANGE, startType, SERVICE_NO_CHANGE, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr))
        wprintf(L"Start type changed.\n");
    else
        wprintf(L"Cannot change start type.\n");
}

// The local name of the world SID, which differs with the system's language; the result is empty
// when the SID cannot be made or looked up.
std::wstring everyoneAccountName()
{
    SID_IDENTIFIER_AUTHORITY worldAuthority = SECURITY_WORLD_SID_AUTHORITY;
    PSID sid = nullptr;
    if (!AllocateAndInitializeSid(&worldAuthority, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &sid)) {
        wprintf(L"AllocateAndInitializeSid failed (%d)\n", static_cast<int>(GetLastError()));
        return std::wstring();
    }
    // The buffers hold a fixed 900 characters, and the name is read up to its first NUL.
    std::vector<wchar_t> name(900), domain(900);
    DWORD nameLength = 900, domainLength = 900;
    SID_NAME_USE use;
    const BOOL found = LookupAccountSidW(nullptr, sid, name.data(), &nameLength, domain.data(), &domainLength, &use);
    // Taken before FreeSid, which may change the thread's last error.
    const DWORD error = GetLastError();
    FreeSid(sid);
    if (!found) {
        wprintf(L"LookupAccountSid failed (%d)\n", static_cast<int>(error));
        return std::wstring();
    }
    return std::wstring(name.data());
}

void updateServiceDacl()
{
    UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) {
        wprintf(L"OpenSCManager failed (%d)\n", static_cast<int>(GetLastError()));
        return;
    }
    UniqueServiceHandle service(OpenServiceW(manager.get(), ServiceName, READ_CONTROL | WRITE_DAC));
    if (!service) {
        wprintf(L"OpenService failed (%d)\n", static_cast<int>(GetLastError()));
        return;
    }

    // The first query asks with no room, to learn the size in needed; only
    // ERROR_INSUFFICIENT_BUFFER lets it go on.
    DWORD needed = 0;
    SECURITY_DESCRIPTOR probe;
    if (!QueryServiceObjectSecurity(service.get(), DACL_SECURITY_INFORMATION, &probe, 0, &needed)) {
        const DWORD error = GetLastError();
        if (error != ERROR_INSUFFICIENT_BUFFER) {
            wprintf(L"QueryServiceObjectSecurity failed (%d)\n", static_cast<int>(error));
            return;
        }
    }
    // Frees the queried descriptor on every return below.
    struct HeapBuffer {
        void* data;
        ~HeapBuffer() { if (data) HeapFree(GetProcessHeap(), 0, data); }
    } descriptor { HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, needed) };
    if (descriptor.data == nullptr) {
        wprintf(L"HeapAlloc failed\n");
        return;
    }
    if (!QueryServiceObjectSecurity(service.get(), DACL_SECURITY_INFORMATION, descriptor.data, needed, &needed)) {
        wprintf(L"QueryServiceObjectSecurity failed (%d)\n", static_cast<int>(GetLastError()));
        return;
    }

    BOOL present = FALSE, defaulted = FALSE;
    PACL oldDacl = nullptr;
    // oldDacl points into descriptor.data, which therefore has to live until SetEntriesInAclW has
    // read it.
    if (!GetSecurityDescriptorDacl(descriptor.data, &present, &oldDacl, &defaulted)) {
        wprintf(L"GetSecurityDescriptorDacl failed(%d)\n", static_cast<int>(GetLastError()));
        return;
    }

    std::wstring everyone = everyoneAccountName();
    EXPLICIT_ACCESSW access {};
    // SET_ACCESS replaces any entries the old list has for that trustee with one allowing only
    // SERVICE_START, and the entries of other trustees are kept.
    BuildExplicitAccessWithNameW(&access, &everyone[0], SERVICE_START, SET_ACCESS, NO_INHERITANCE);
    PACL newDacl = nullptr;
    const DWORD merged = SetEntriesInAclW(1, &access, oldDacl, &newDacl);
    // Takes the list SetEntriesInAclW allocates before the result is checked, and is declared
    // before newDescriptor, which only points at the list.
    UniqueLocalMemory newDaclOwner(newDacl);
    if (merged != ERROR_SUCCESS) {
        wprintf(L"Try to set entries for '%ls'", everyone.c_str());
        wprintf(L"SetEntriesInAcl failed(%d)\n", static_cast<int>(merged));
        return;
    }

    // An absolute descriptor holding just the new DACL; only the DACL is written, as
    // DACL_SECURITY_INFORMATION says.
    SECURITY_DESCRIPTOR newDescriptor;
    if (!InitializeSecurityDescriptor(&newDescriptor, SECURITY_DESCRIPTOR_REVISION)) {
        wprintf(L"InitializeSecurityDescriptor failed(%d)\n", static_cast<int>(GetLastError()));
        return;
    }
    // TRUE marks the DACL present, and FALSE marks it not defaulted.
    if (!SetSecurityDescriptorDacl(&newDescriptor, TRUE, newDacl, FALSE)) {
        wprintf(L"SetSecurityDescriptorDacl failed(%d)\n", static_cast<int>(GetLastError()));
        return;
    }
    if (SetServiceObjectSecurity(service.get(), DACL_SECURITY_INFORMATION, &newDescriptor))
        wprintf(L"Service DACL updated successfully\n");
    else
        wprintf(L"SetServiceObjectSecurity failed(%d)\n", static_cast<int>(GetLastError()));
}
