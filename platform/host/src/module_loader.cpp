// Loading modules by file name from the module directory, locking, unloading.
#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "internal.h"

namespace pixo::host::detail {

namespace {
std::mutex tableMutex;
std::map<std::string, std::unique_ptr<Module>>& table() {
    static auto* t = new std::map<std::string, std::unique_ptr<Module>>;
    return *t;
}

std::mutex pathMutex;
std::string explicitPath;  // empty: the default

// A module is named by its file name without the ".so": no directories, no
// leading dot (so neither "..", "../x" nor hidden files), nothing empty.
bool validName(const std::string& name) {
    return !name.empty() && name[0] != '.' && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// Where an installed tree keeps its modules, relative to the directory of the
// host library (set by the install rules; "../modules" when none is given).
#ifndef PIXO_MODULES_FROM_LIB
#define PIXO_MODULES_FROM_LIB "../modules"
#endif

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// $PIXO_MODULE_PATH, else the modules beside this library: the installed
// layout first, then the build tree's <build>/lib/../modules. Found from the
// library's own file, so an installed tree or package needs no setting.
std::string defaultModulePath() {
    if (const char* env = std::getenv("PIXO_MODULE_PATH"); env && *env) return env;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&defaultModulePath), &info) && info.dli_fname) {
        std::string lib = info.dli_fname;
        size_t slash = lib.rfind('/');
        std::string dir = slash == std::string::npos ? "." : lib.substr(0, slash);
        std::string installed = dir + "/" + PIXO_MODULES_FROM_LIB;
        std::string built = dir + "/../modules";
        return isDirectory(installed) || !isDirectory(built) ? installed : built;
    }
    return "modules";
}
}  // namespace

Module* acquireModule(const std::string& name) {
    if (!validName(name)) throw hostErrorFrom(pixo::host::badModuleName(name));
    std::lock_guard<std::mutex> lock(tableMutex);
    auto& t = table();
    auto it = t.find(name);
    if (it == t.end()) {
        std::string file = pixo::host::modulePath() + "/" + name + ".so";
        dlerror();
        void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = dlerror();
            throw hostErrorFrom(pixo::host::moduleNotFound(name, why ? why : file + ": cannot be opened"));
        }
        dlerror();
        void* sym = dlsym(handle, "vekFunction");
        if (!sym) {
            const char* why = dlerror();
            std::string text = why ? why : file + ": no vekFunction";
            dlclose(handle);
            throw hostErrorFrom(pixo::host::moduleNotFound(name, text));
        }
        auto m = std::make_unique<Module>();
        m->name = name;
        m->handle = handle;
        m->entry = reinterpret_cast<Entry>(sym);
        it = t.emplace(name, std::move(m)).first;
    }
    ++it->second->activeCalls;
    return it->second.get();
}

void releaseModule(Module* m) {
    std::lock_guard<std::mutex> lock(tableMutex);
    --m->activeCalls;
}

void lockModule(Module* m) {
    if (!m) return;
    std::lock_guard<std::mutex> lock(tableMutex);
    m->locked = true;
}

}  // namespace pixo::host::detail

namespace pixo::host {

using namespace detail;

// An empty directory restores the default. Modules already loaded stay loaded
// from where they were found.
void setModulePath(const std::string& dir) {
    std::lock_guard<std::mutex> lock(pathMutex);
    explicitPath = dir;
}

std::string modulePath() {
    {
        std::lock_guard<std::mutex> lock(pathMutex);
        if (!explicitPath.empty()) return explicitPath;
    }
    return defaultModulePath();
}

// Modules that locked themselves stay; so does any module with a call running
// on another thread right now.
void unloadModules() {
    std::lock_guard<std::mutex> lock(tableMutex);
    auto& t = table();
    for (auto it = t.begin(); it != t.end();) {
        Module& m = *it->second;
        if (!m.locked && m.activeCalls == 0) {
            dlclose(m.handle);
            it = t.erase(it);
        } else {
            ++it;
        }
    }
}

bool isLoaded(const std::string& name) {
    std::lock_guard<std::mutex> lock(tableMutex);
    return table().count(name) != 0;
}

bool isLocked(const std::string& name) {
    std::lock_guard<std::mutex> lock(tableMutex);
    auto it = table().find(name);
    return it != table().end() && it->second->locked;
}

}  // namespace pixo::host
