// The machine's registry: a tree of keys with typed values, reached by the Zw* calls through
// key handles. Tests seed values, read what the drivers wrote and inject failures.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ntdef.h"
#include "ntstatus.h"

namespace platform {

class Registry {
public:
    struct Value {
        std::u16string name;
        ULONG type = 0;
        std::vector<uint8_t> data;
    };

    struct Key {
        std::u16string name;
        Key* parent = nullptr;
        bool deleted = false;
        std::map<std::u16string, std::shared_ptr<Key>> children;  // by folded name
        std::vector<Value> values;
        Value* FindValue(const std::u16string& name);
        void Put(const std::u16string& name, ULONG type, std::vector<uint8_t> data);  // create or replace
        bool Erase(const std::u16string& name);
    };

    enum class Op { OpenKey, CreateKey, QueryValue, SetValue };

    Registry();

    // Paths are absolute, e.g. u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\quel_usb".
    std::shared_ptr<Key> Root() { return root_; }
    std::mutex& Mutex() { return mutex_; }

    // Walks `path` below `from` (or the root for an absolute path). With create, missing keys on
    // the way are created only when `createIntermediate` is set; the last one always.
    NTSTATUS Open(const std::shared_ptr<Key>& from, const std::u16string& path, bool create,
                  bool createIntermediate, std::shared_ptr<Key>* result, bool* created);

    // Test and installer helpers.
    void CreateKeyPath(const std::u16string& path);
    bool KeyExists(const std::u16string& path);
    void SetValue(const std::u16string& path, const std::u16string& name, ULONG type, std::vector<uint8_t> data);
    void SetDword(const std::u16string& path, const std::u16string& name, ULONG value);
    void SetString(const std::u16string& path, const std::u16string& name, const std::u16string& text,
                   ULONG type = 1 /* REG_SZ */);
    std::optional<Value> GetValue(const std::u16string& path, const std::u16string& name);
    std::optional<ULONG> GetDword(const std::u16string& path, const std::u16string& name);
    std::optional<std::u16string> GetString(const std::u16string& path, const std::u16string& name);
    std::vector<std::u16string> ValueNames(const std::u16string& path);
    std::vector<std::u16string> SubkeyNames(const std::u16string& path);
    void DeleteKeyTree(const std::u16string& path);

    // The next `count` operations of this kind on a key whose path contains `keyPart` (and, for
    // value operations, on the value `valueName` when it is not empty) fail with `status`.
    void InjectFailure(Op op, const std::u16string& keyPart, const std::u16string& valueName, NTSTATUS status,
                       int count = 1);
    void ClearFailures();
    // Checked by the Zw* calls; returns the injected status or success.
    NTSTATUS CheckFailure(Op op, const Key* key, const std::u16string& valueName);

    static std::u16string PathOf(const Key* key);

private:
    struct Failure {
        Op op;
        std::u16string keyPart;
        std::u16string valueName;
        NTSTATUS status;
        int count;
    };

    std::mutex mutex_;
    std::shared_ptr<Key> root_;
    std::vector<Failure> failures_;
};

}  // namespace platform
