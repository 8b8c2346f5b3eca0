/*
 * Gives each test a fresh folder tree and a platform table whose functions answer from the test's
 * own fields. SetUp builds both and publishes the test through active_test, which the static seam
 * functions use to find their answers and append to its records; TearDown withdraws it. run then
 * calls launcher_main in this process with that table. Shell links are the system's own, wrapped
 * so that property writes are noted on the way through. What the fake runtime did comes back
 * through its runs.log, which runs and wait_for_exits parse.
 */
#include "StubTestSupport.h"

#include <propsys.h>
#include <shobjidl.h>

#include <atomic>
#include <cstring>

namespace
{

// The seam functions are plain statics without a context parameter, so this is how they reach the
// test. self() dereferences it, so they may be called only between SetUp and TearDown.
StubTest* active_test = nullptr;

// known_folder compares ids with these two by value and answers E_INVALIDARG for others.
constexpr KNOWNFOLDERID kDesktop = {0xB4BFCC3A, 0xDB2C, 0x424C, {0xB0, 0x29, 0x7F, 0xE9, 0x9A, 0x87, 0xC6, 0x41}};
constexpr KNOWNFOLDERID kPrograms = {0xA77F5D77, 0x2E2B, 0x44C3, {0xA6, 0xA2, 0xAB, 0xA6, 0x01, 0x05, 0x4A, 0x51}};

} // namespace

// The desktop the tests give the stub: it answers from, and records into, the
// running test.
struct DesktopSeam
{
    // With a capacity of 10, a path of 9 characters is copied whole and 9 is returned; a longer
    // one is cut to 9 plus the terminator and 10 is returned. The capacity must be at least 1.
    static DWORD module_path(wchar_t* buffer, DWORD capacity)
    {
        const std::wstring& path = self().module_path_;
        const DWORD length = static_cast<DWORD>(path.size());
        // Like GetModuleFileNameW: a path that does not fit is cut and its
        // length is the capacity.
        const DWORD copied = length < capacity ? length : capacity - 1;
        path.copy(buffer, copied);
        buffer[copied] = L'\0';
        return length < capacity ? length : capacity;
    }
    static const wchar_t* command_line() { return self().command_line_.c_str(); }
    // Answers at once, so a test does not block on a dialog. The texts are copied into the record
    // and need not outlive the call.
    static int message_box(HWND owner, const wchar_t* text, const wchar_t* title, UINT flags)
    {
        self().messages_.push_back({owner, text, title, flags});
        return IDOK;
    }
    // The returned string comes from CoTaskMemAlloc and belongs to the caller, who frees it with
    // CoTaskMemFree. The id is noted before the answer is chosen, so failed lookups show up in
    // folders_asked_ too.
    static HRESULT known_folder(REFKNOWNFOLDERID id, DWORD flags, HANDLE token, wchar_t** path)
    {
        *path = nullptr;
        StubTest& test = self();
        test.folders_asked_.push_back(id);
        EXPECT_EQ(flags, 0u);
        EXPECT_EQ(token, nullptr);
        const std::wstring* place = nullptr;
        HRESULT result = E_INVALIDARG;
        if (IsEqualGUID(id, kDesktop))
        {
            place = &test.desktop_;
            result = test.desktop_result_;
        }
        else if (IsEqualGUID(id, kPrograms))
        {
            place = &test.programs_;
            result = test.programs_result_;
        }
        // A test makes a lookup fail by setting desktop_result_ or programs_result_; the caller
        // then gets that code and a null path.
        if (FAILED(result))
            return result;
        // One more character for the terminator: a path of 10 characters takes 22 bytes with the
        // two-byte wchar_t of Windows.
        const std::size_t bytes = (place->size() + 1) * sizeof(wchar_t);
        *path = static_cast<wchar_t*>(CoTaskMemAlloc(bytes));
        std::memcpy(*path, place->c_str(), bytes);
        return S_OK;
    }
    static DWORD tick_count() { return self().tick_; }
    static HRESULT create_instance(REFCLSID type, IUnknown* outer, DWORD context, REFIID id, void** object);

    static StubTest& self() { return *active_test; }
};

namespace
{

// CreateDirectoryW makes one level at a time, so parents are made first. The search starts at
// index 3 to pass the root's backslash: C:\a\b makes C:\a, then C:\a\b. Results are ignored, as a
// level that already exists reports failure.
void make_folders(const std::wstring& path)
{
    for (std::size_t at = path.find(L'\\', 3); at != std::wstring::npos; at = path.find(L'\\', at + 1))
        CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
    CreateDirectoryW(path.c_str(), nullptr);
}

} // namespace

namespace
{

// The system's shell link, with its property store watched: what the stub sets
// is recorded before it goes on to the real store. Everything else goes
// straight through.
class WatchedShellLink : public IShellLinkW, public IPropertyStore
{
public:
    // Takes over the caller's reference to inner. The other arguments stay the test's and are held
    // by reference, so the link must be released before the test object goes.
    WatchedShellLink(IShellLinkW* inner, std::vector<SetProperty>& set, int& commits, const std::string& refused)
        : inner_(inner), set_(set), commits_(commits), refused_(refused)
    {
    }

    // The property store is answered by this object so that writes pass through SetValue. Other
    // interfaces come from the inner link, which counts that reference itself, hence no AddRef on
    // that path.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override
    {
        if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, IID_IShellLinkW))
            *object = static_cast<IShellLinkW*>(this);
        else if (IsEqualIID(id, IID_IPropertyStore))
            *object = static_cast<IPropertyStore*>(this);
        else
            return inner_->QueryInterface(id, object);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The count is kept in a local because the member is gone after delete.
        const ULONG left = --references_;
        if (left == 0)
        {
            inner_->Release();
            delete this;
        }
        return left;
    }

    HRESULT STDMETHODCALLTYPE GetPath(LPWSTR a, int b, WIN32_FIND_DATAW* c, DWORD d) override
    {
        return inner_->GetPath(a, b, c, d);
    }
    HRESULT STDMETHODCALLTYPE GetIDList(PIDLIST_ABSOLUTE* a) override { return inner_->GetIDList(a); }
    HRESULT STDMETHODCALLTYPE SetIDList(PCIDLIST_ABSOLUTE a) override { return inner_->SetIDList(a); }
    HRESULT STDMETHODCALLTYPE GetDescription(LPWSTR a, int b) override { return inner_->GetDescription(a, b); }
    HRESULT STDMETHODCALLTYPE SetDescription(LPCWSTR a) override { return inner_->SetDescription(a); }
    HRESULT STDMETHODCALLTYPE GetWorkingDirectory(LPWSTR a, int b) override
    {
        return inner_->GetWorkingDirectory(a, b);
    }
    HRESULT STDMETHODCALLTYPE SetWorkingDirectory(LPCWSTR a) override
    {
        // The refusal happens before the system's link is reached, so that link keeps its earlier
        // value. refused_ is a reference, so a test can still change it after the link is created.
        return refused_ == "SetWorkingDirectory" ? E_INVALIDARG : inner_->SetWorkingDirectory(a);
    }
    HRESULT STDMETHODCALLTYPE GetArguments(LPWSTR a, int b) override { return inner_->GetArguments(a, b); }
    HRESULT STDMETHODCALLTYPE SetArguments(LPCWSTR a) override { return inner_->SetArguments(a); }
    HRESULT STDMETHODCALLTYPE GetHotkey(WORD* a) override { return inner_->GetHotkey(a); }
    HRESULT STDMETHODCALLTYPE SetHotkey(WORD a) override { return inner_->SetHotkey(a); }
    HRESULT STDMETHODCALLTYPE GetShowCmd(int* a) override { return inner_->GetShowCmd(a); }
    HRESULT STDMETHODCALLTYPE SetShowCmd(int a) override { return inner_->SetShowCmd(a); }
    HRESULT STDMETHODCALLTYPE GetIconLocation(LPWSTR a, int b, int* c) override
    {
        return inner_->GetIconLocation(a, b, c);
    }
    HRESULT STDMETHODCALLTYPE SetIconLocation(LPCWSTR a, int b) override { return inner_->SetIconLocation(a, b); }
    HRESULT STDMETHODCALLTYPE SetRelativePath(LPCWSTR a, DWORD b) override { return inner_->SetRelativePath(a, b); }
    HRESULT STDMETHODCALLTYPE Resolve(HWND a, DWORD b) override { return inner_->Resolve(a, b); }
    HRESULT STDMETHODCALLTYPE SetPath(LPCWSTR a) override
    {
        return refused_ == "SetPath" ? E_INVALIDARG : inner_->SetPath(a);
    }

    HRESULT STDMETHODCALLTYPE GetCount(DWORD* count) override
    {
        return with_store([&](IPropertyStore* s) { return s->GetCount(count); });
    }
    HRESULT STDMETHODCALLTYPE GetAt(DWORD index, PROPERTYKEY* key) override
    {
        return with_store([&](IPropertyStore* s) { return s->GetAt(index, key); });
    }
    HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* value) override
    {
        return with_store([&](IPropertyStore* s) { return s->GetValue(key, value); });
    }
    HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY key, REFPROPVARIANT value) override
    {
        // Recorded before forwarding, so a value the real store rejects is listed as well. A value
        // that is not a VT_LPWSTR string keeps its type but gets empty text.
        set_.push_back({key, value.vt, value.vt == VT_LPWSTR && value.pwszVal != nullptr ? value.pwszVal : L""});
        return with_store([&](IPropertyStore* s) { return s->SetValue(key, value); });
    }
    HRESULT STDMETHODCALLTYPE Commit() override
    {
        // Counts attempts, including those the real store fails.
        ++commits_;
        return with_store([&](IPropertyStore* s) { return s->Commit(); });
    }

private:
    // Fetches the inner link's store for one call and releases it again, so no second reference
    // has to be managed. If the store cannot be had, that error is the result and call does not
    // run.
    template <typename Call> HRESULT with_store(Call call)
    {
        IPropertyStore* store = nullptr;
        HRESULT result = inner_->QueryInterface(IID_IPropertyStore, reinterpret_cast<void**>(&store));
        if (FAILED(result))
            return result;
        result = call(store);
        store->Release();
        return result;
    }

    // Private, so that outside code ends the object through Release and not by delete.
    virtual ~WatchedShellLink() = default;

    IShellLinkW* inner_;
    std::vector<SetProperty>& set_;
    int& commits_;
    const std::string& refused_;
    // Starts at one for the reference that create_instance holds while it sets the link up.
    ULONG references_ = 1;
};

} // namespace

// Asks COM for IShellLinkW whatever id the caller wants, because the wrapper needs that interface;
// the wanted one is then queried from the wrapper. Class and context are recorded even when
// creation fails.
HRESULT DesktopSeam::create_instance(REFCLSID type, IUnknown* outer, DWORD context, REFIID id, void** object)
{
    *object = nullptr;
    StubTest& test = self();
    test.classes_created_.push_back(type);
    test.create_contexts_.push_back(context);
    IShellLinkW* inner = nullptr;
    const HRESULT result =
        CoCreateInstance(type, outer, context, IID_IShellLinkW, reinterpret_cast<void**>(&inner));
    if (FAILED(result))
        return result;
    auto* watched = new WatchedShellLink(inner, test.properties_set_, test.property_commits_, test.refused_setter_);
    // A successful query adds the caller's reference, and Release then drops the first one. If the
    // query fails, that Release destroys the wrapper and the inner link with it.
    const HRESULT asked = watched->QueryInterface(id, object);
    watched->Release();
    return asked;
}

// The result has no trailing separator, so callers add one before a file name.
std::wstring test_program_folder()
{
    wchar_t own[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(nullptr, own, MAX_PATH * 4);
    std::wstring path(own, length);
    return path.substr(0, path.find_last_of(L"\\/"));
}

// Works from the bottom up, since RemoveDirectoryW takes only an empty folder. A path that does
// not exist is left alone, and failures to delete are not reported.
void remove_tree(const std::wstring& path)
{
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE)
    {
        do
        {
            const std::wstring name = entry.cFileName;
            // Following these two entries would lead back into this folder or up into its parent.
            if (name == L"." || name == L"..")
                continue;
            const std::wstring child = path + L"\\" + name;
            // DeleteFileW refuses a read-only file, so the attribute is cleared first. The folder
            // test below uses the attributes read before this change.
            SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                remove_tree(child);
            else
                DeleteFileW(child.c_str());
        } while (FindNextFileW(search, &entry));
        // An open search handle keeps the folder in use, so it is closed before the folder is
        // removed.
        FindClose(search);
    }
    RemoveDirectoryW(path.c_str());
}

void StubTest::SetUp()
{
    // Shared by the tests of this process. With the process id it keeps folders apart, also
    // between test programs running side by side: process 1234 gets korvane-stub-1234-0, then
    // korvane-stub-1234-1.
    static std::atomic<unsigned> counter{0};
    wchar_t temp[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    ASSERT_GT(length, 0u);
    std::wstring base(temp, length);
    if (base.back() == L'\\')
        base.pop_back();
    root_ = base + L"\\korvane-stub-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(counter++);
    // Process ids are reused, so a folder of this name may remain from a run that was cut short.
    remove_tree(root_);
    install_ = root_ + L"\\install";
    desktop_ = root_ + L"\\Desktop";
    programs_ = root_ + L"\\Programs";
    make_folders(install_);
    make_folders(desktop_);
    make_folders(programs_);
    // Only the answer module_path gives; SetUp does not create a file there.
    module_path_ = install_ + L"\\Korvane.exe";
    // Earlier tests ran the stub in this process and set the root.
    SetEnvironmentVariableW(L"KORVANE_LAUNCHER_ROOT", nullptr);
    active_test = this;
    // The entries are matched to the members of LauncherPlatform by position, so their order must
    // follow its declaration.
    platform_ = {DesktopSeam::module_path, DesktopSeam::command_line, DesktopSeam::message_box, DesktopSeam::known_folder,
                 DesktopSeam::tick_count, DesktopSeam::create_instance};
}

void StubTest::TearDown()
{
    active_test = nullptr;
    remove_tree(root_);
}

// Replaces an existing file and stores the bytes as given, with no line end translation. A failed
// ASSERT leaves this helper only; the calling test goes on, marked as failed.
void StubTest::write(const std::wstring& relative, const std::string& bytes) const
{
    const std::wstring path = at(relative);
    make_folders(path.substr(0, path.find_last_of(L'\\')));
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << narrow(path);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    CloseHandle(file);
}

// A missing file and an empty one both give an empty string; exists tells them apart.
std::string StubTest::read(const std::wstring& relative) const
{
    return read_whole_file(at(relative));
}

bool StubTest::exists(const std::wstring& relative) const
{
    return GetFileAttributesW(at(relative).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void StubTest::make_folder(const std::wstring& relative) const
{
    make_folders(at(relative));
}

void StubTest::add_version(const std::wstring& version, const std::string& script) const
{
    write(L"app\\" + version + L"\\launcher\\start.pyw", script);
}

// Overwrites a runtime already there. The id ends up in each record's runtime field, which lets a
// test tell which copy was started.
void StubTest::add_runtime(const std::wstring& relative, const std::string& id) const
{
    make_folder(relative);
    ASSERT_TRUE(CopyFileW((test_program_folder() + L"\\fake_pythonw.exe").c_str(),
                          at(relative + L"\\pythonw.exe").c_str(), FALSE));
    write(relative + L"\\id.txt", id + "\n");
}

// Fields gather in current until an "end" line completes the record, so a start still being
// written is left out. "exited" lines match no branch and are skipped. A missing log gives an
// empty list.
std::vector<RuntimeRun> StubTest::runs(const std::wstring& relative) const
{
    const std::string log = read(relative + L"\\runs.log");
    std::vector<RuntimeRun> out;
    RuntimeRun current;
    std::size_t at = 0;
    while (at < log.size())
    {
        std::size_t end = log.find('\n', at);
        if (end == std::string::npos)
            end = log.size();
        const std::string line = log.substr(at, end - at);
        at = end + 1;
        // Cuts the key off by its length: "root=C:\x" with the key "root=" leaves "C:\x".
        auto value = [&line](const char* key) { return line.substr(std::strlen(key)); };
        if (line.rfind("command=", 0) == 0)
            current.command = value("command=");
        else if (line.rfind("folder=", 0) == 0)
            current.folder = value("folder=");
        else if (line.rfind("root=", 0) == 0)
            current.root = value("root=");
        else if (line.rfind("runtime=", 0) == 0)
            current.runtime = value("runtime=");
        else if (line == "end")
        {
            out.push_back(current);
            current = {};
        }
    }
    return out;
}

// The runtime is a separate process, so its log is polled: 1500 rounds of 20 ms, about 30 seconds.
// The count covers the whole log, so a second run in the same test must wait for 2.
bool StubTest::wait_for_exits(std::size_t count, const std::wstring& relative) const
{
    for (int i = 0; i < 1500; ++i)
    {
        const std::string log = read(relative + L"\\runs.log");
        std::size_t exits = 0;
        for (std::size_t at = log.find("exited\n"); at != std::string::npos; at = log.find("exited\n", at + 1))
            ++exits;
        if (exits >= count)
            return true;
        Sleep(20);
    }
    return false;
}

// The full command line carries the quoted program path as Windows would pass it, while
// launcher_main receives the arguments alone.
int StubTest::run(const std::wstring& arguments)
{
    command_line_ = L"\"" + module_path_ + L"\" " + arguments;
    return launcher_main(platform_, arguments.c_str());
}

// The blank before extra is there even when extra is empty, so the text then ends in a blank. It
// is UTF-8 to match what the fake runtime logs.
std::string StubTest::expected_command(const std::wstring& version, const std::wstring& arguments,
                                       const std::wstring& extra) const
{
    return narrow(L"\"" + install_ + L"\\python\\pythonw.exe\" \"" + install_ + L"\\app\\" + version +
                  L"\\launcher\\start.pyw\" " + arguments + L" " + extra);
}
