/*
 * Fills a fixed set of named start-up values (folders, the program's own path and the vendor API's
 * addresses) once, in initGlobalPaths, and hands out references to them for the rest of the run.
 * Each StartValue holds only a name and a pointer. set moves the text into one function-local list
 * and points the value at that element; elements of a std::list keep their address, so every
 * reference that get returns stays valid. systemFolders reads the temporary folder, the common
 * application-data folder and the module path. initGlobalPaths then derives the install folder and
 * builds each URL from ApiHost. Reading a value before that call, or calling it twice, aborts with
 * a message.
 */
#include "GlobalPaths.h"

#include <windows.h>
#include <shlobj.h>

#include <cstdio>
#include <cstdlib>
#include <list>

#ifndef NIMBAL_API_HOST
#error "NIMBAL_API_HOST must name the vendor API host"
#endif

// Joining the empty wide literal with the macro's string literal makes the host a wide string at
// compile time.
const wchar_t* const ApiHost = L"" NIMBAL_API_HOST;

// The constructor is constexpr and only stores the name, so these objects are
// constant-initialized. A read from another file's static constructor finds value_ still null and
// aborts instead of reading an unbuilt object.
StartValue TempPath("TempPath");
StartValue AppdataPath("AppdataPath");
StartValue ModulePath("ModulePath");
StartValue InstallPath("InstallPath");

StartValue CheckinUrl("CheckinUrl");
StartValue ServersListUrl("ServersListUrl");
StartValue ServerConnectUrl("ServerConnectUrl");
StartValue ProductsListUrl("ProductsListUrl");
StartValue RegisterUrl("RegisterUrl");
StartValue LoginUrl("LoginUrl");
StartValue OrdersUrl("OrdersUrl");
StartValue ResetUrl("ResetUrl");
StartValue LimitsUrl("LimitsUrl");
StartValue SupportUrl("SupportUrl");
StartValue AutologinedUrl("AutologinedUrl");
StartValue LogUploadUrl("LogUploadUrl");

namespace {

const wchar_t ProductFolder[] = L"Nimbal Privacy";

std::wstring https(const wchar_t* endpoint)
{
    return std::wstring(L"https://") + ApiHost + endpoint;
}

// abort does not flush stdio streams, so the message is flushed explicitly first.
[[noreturn]] void failAtStart(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::fflush(stderr);
    std::abort();
}

// Owns every value handed out; they live until the program ends.
std::list<std::wstring>& keptValues()
{
    // Built on first use, whatever order other files' static objects start in; appending never
    // moves earlier elements, which StartValue's pointers rely on.
    static std::list<std::wstring> values;
    return values;
}

// A plain flag with no lock, so the single call belongs at program start, before other threads
// run.
bool pathsFilled = false;

} // namespace

const std::wstring& StartValue::get() const
{
    // value_ stays null until set runs, and only initGlobalPaths calls set.
    if (!value_) {
        std::fprintf(stderr, "%s is read before initGlobalPaths: the program must call it at its start\n", name_);
        std::fflush(stderr);
        std::abort();
    }
    return *value_;
}

void StartValue::set(std::wstring value)
{
    // The list owns the text; the value keeps only a pointer to the last element, the one just
    // appended.
    keptValues().push_back(std::move(value));
    value_ = &keptValues().back();
}

std::wstring readModulePath(DWORD capacity)
{
    std::wstring path(capacity, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, &path[0], capacity);
    // A path that filled the buffer was cut short: no path is better than another program's.
    if (length == 0 || length >= capacity)
        return std::wstring();
    // GetModuleFileNameW's length excludes the terminating NUL, so resizing drops the NUL and the
    // unused tail of the buffer.
    path.resize(length);
    return path;
}

std::wstring folderOf(const std::wstring& path)
{
    // For C:\App\svc.exe the last backslash is at index 6, giving C:\App\; a bare svc.exe has none
    // and gives an empty string.
    const size_t slash = path.rfind(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

GlobalFolders systemFolders()
{
    GlobalFolders folders;
    wchar_t buffer[MAX_PATH + 1] = {};
    // The buffer is one element larger than the length passed and starts zeroed, so the text read
    // is always terminated.
    GetTempPathW(MAX_PATH, buffer);
    folders.temp = buffer;

    wchar_t common[MAX_PATH + 1] = {};
    // SHGFP_TYPE_CURRENT asks for the folder's current location rather than its default one.
    SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, common);
    // Only named here: the service makes and secures it at its start.
    folders.appdata = std::wstring(common) + L"\\" + ProductFolder + L"\\";

    folders.module = readModulePath();
    return folders;
}

void initGlobalPaths()
{
    initGlobalPaths(systemFolders());
}

void initGlobalPaths(const GlobalFolders& folders)
{
    if (pathsFilled)
        failAtStart("initGlobalPaths is called a second time: the paths it gave never change");
    pathsFilled = true;

    TempPath.set(folders.temp);
    AppdataPath.set(folders.appdata);
    ModulePath.set(folders.module);
    // Both values come from the same string, so an unreadable module path leaves ModulePath and
    // InstallPath empty together.
    InstallPath.set(folderOf(folders.module));

    // Every URL but LogUploadUrl is https on ApiHost under /v3; LogUploadUrl uses plain http and a
    // different path.
    CheckinUrl.set(https(L"/v3/client/checkin"));
    ServersListUrl.set(https(L"/v3/servers/list"));
    ServerConnectUrl.set(https(L"/v3/server/connect"));
    ProductsListUrl.set(https(L"/v3/products/list"));
    RegisterUrl.set(https(L"/v3/accounts/register"));
    LoginUrl.set(https(L"/v3/accounts/login"));
    OrdersUrl.set(https(L"/v3/accounts/orders"));
    ResetUrl.set(https(L"/v3/accounts/reset"));
    LimitsUrl.set(https(L"/v3/accounts/limits"));
    SupportUrl.set(https(L"/v3/support"));
    AutologinedUrl.set(https(L"/v3/accounts/autologined"));
    LogUploadUrl.set(std::wstring(L"http://") + ApiHost + L"/user/log/");
}
