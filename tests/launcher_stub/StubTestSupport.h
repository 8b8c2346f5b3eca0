// Support for the launcher stub's tests: a fresh folder per test holding the
// install folder and the two shortcut folders, the fake runtime, a desktop
// that records the messages the stub shows, and readers for what the fake
// runtime was started with.
#pragma once

#include "launcher.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The folder of the running test program, where the fake runtime and a copy of
// Korvane.exe are built.
std::wstring test_program_folder();

// One start of the fake runtime, as it recorded it.
struct RuntimeRun
{
    std::string command;
    std::string folder;
    std::string root;
    std::string runtime;
};

// A property the stub set on a shell link through its property store.
struct SetProperty
{
    PROPERTYKEY key;
    VARTYPE type;
    std::wstring text;
};

struct ShownMessage
{
    HWND owner;
    std::wstring text;
    std::wstring title;
    UINT flags;
};

// A test with its own folder: <root>\install is the install folder F, and
// <root>\Desktop and <root>\Programs are where the desktop puts shortcuts.
class StubTest : public ::testing::Test
{
    friend struct DesktopSeam;

protected:
    void SetUp() override;
    void TearDown() override;

    // F, and a path inside it.
    std::wstring folder() const { return install_; }
    std::wstring at(const std::wstring& relative) const { return install_ + L"\\" + relative; }

    // Writes a file inside F, making its folders.
    void write(const std::wstring& relative, const std::string& bytes) const;
    std::string read(const std::wstring& relative) const;
    bool exists(const std::wstring& relative) const;
    void make_folder(const std::wstring& relative) const;

    // app\<version>\launcher\start.pyw with the fake runtime's directives.
    void add_version(const std::wstring& version, const std::string& script = "exit 0\n") const;
    // A copy of the fake runtime as <folder>\pythonw.exe, with its id.
    void add_runtime(const std::wstring& relative = L"python", const std::string& id = "installed") const;
    // The starts recorded by the runtime in <folder>.
    std::vector<RuntimeRun> runs(const std::wstring& relative = L"python") const;
    // Waits until the runtime in <folder> has recorded `count` exits.
    bool wait_for_exits(std::size_t count, const std::wstring& relative = L"python") const;

    // Runs the stub in this process with the argument text `arguments`.
    int run(const std::wstring& arguments);

    // The command line the stub gives the script for `version`.
    std::string expected_command(const std::wstring& version, const std::wstring& arguments,
                                 const std::wstring& extra = L"") const;

    std::wstring root_;
    std::wstring install_;
    std::wstring desktop_;
    std::wstring programs_;

    // What the desktop seam answers and records.
    std::wstring module_path_;
    std::wstring command_line_;
    HRESULT desktop_result_ = S_OK;
    HRESULT programs_result_ = S_OK;
    DWORD tick_ = 424242;
    std::vector<ShownMessage> messages_;
    std::vector<GUID> folders_asked_;
    // The shell links the stub asked for: their class and context, and what
    // it set and committed through their property stores.
    std::vector<GUID> classes_created_;
    std::vector<DWORD> create_contexts_;
    std::vector<SetProperty> properties_set_;
    int property_commits_ = 0;
    // The shell link's setter ("SetPath", "SetWorkingDirectory") that refuses
    // its value, as the shell does with one it cannot hold; empty for none.
    std::string refused_setter_;

    LauncherPlatform platform_{};
};

// Removes a folder and everything below it.
void remove_tree(const std::wstring& path);
