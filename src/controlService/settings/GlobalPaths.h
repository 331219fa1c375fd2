#pragma once
// Folders, the program's own path and the vendor API's addresses. Each program that uses them
// fills them once, by calling initGlobalPaths at its start, and they never change afterwards:
// nothing is read from the system while the program is being loaded. Nothing is made on disk here
// either: the service makes its folders at its start (ServiceFolder.h).

#include <string>

struct GlobalFolders;

// One of the values below. Read before initGlobalPaths, it ends the program with a message that
// names it: an empty path would quietly put the service's files into the current folder.
class StartValue {
public:
    explicit constexpr StartValue(const char* name) noexcept : name_(name) {}
    StartValue(const StartValue&) = delete;
    StartValue& operator=(const StartValue&) = delete;

    const std::wstring& get() const;
    operator const std::wstring&() const { return get(); }

private:
    friend void initGlobalPaths(const GlobalFolders& folders);
    void set(std::wstring value);

    const char* name_;
    const std::wstring* value_ = nullptr;
};

inline std::wstring operator+(const StartValue& value, const wchar_t* tail) { return value.get() + tail; }
inline std::wstring operator+(const StartValue& value, const std::wstring& tail) { return value.get() + tail; }
inline std::wstring operator+(const wchar_t* head, const StartValue& value) { return head + value.get(); }
inline std::wstring operator+(const std::wstring& head, const StartValue& value) { return head + value.get(); }

extern StartValue TempPath;     // ends in a backslash
extern StartValue AppdataPath;  // the common application-data folder + "Nimbal Privacy\"
extern StartValue ModulePath;   // full path of the running program; empty when unreadable
extern StartValue InstallPath;  // folder of ModulePath with its backslash; empty without one

extern StartValue CheckinUrl;
extern StartValue ServersListUrl;
extern StartValue ServerConnectUrl;
extern StartValue ProductsListUrl;
extern StartValue RegisterUrl;
extern StartValue LoginUrl;
extern StartValue OrdersUrl;
extern StartValue ResetUrl;
extern StartValue LimitsUrl;
extern StartValue SupportUrl;
extern StartValue AutologinedUrl;
extern StartValue LogUploadUrl;

// The host name of every endpoint above, fixed at build time.
extern const wchar_t* const ApiHost;

// What the paths above are made from.
struct GlobalFolders {
    std::wstring temp;     // ends in a backslash
    std::wstring appdata;  // ends in a backslash
    std::wstring module;   // the running program's full path; empty when it could not be read whole
};

// The system's: its temporary folder, the common application-data folder + "Nimbal Privacy\", and
// this program's path.
GlobalFolders systemFolders();

// Fills every value above, once per program, before anything reads them: from the system's
// folders, or (for a program that must not share them, such as a test) from `folders`. A second
// call ends the program with a message: what was handed out never changes.
void initGlobalPaths();
void initGlobalPaths(const GlobalFolders& folders);

// The running program's full path; empty when it cannot be read or is longer than `capacity` - 1
// characters (GetModuleFileNameW then cuts it short).
std::wstring readModulePath(unsigned long capacity = 32768);

// `path` up to and including its last backslash; empty when it has none.
std::wstring folderOf(const std::wstring& path);
