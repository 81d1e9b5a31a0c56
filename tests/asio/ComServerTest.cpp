// The library as a COM in-process server: its registration and unregistration as an installer
// makes them, and the creation of the driver object by a host that knows only the registry.
#include <map>
#include <set>

#include "AsioHost.h"
#include "AsioUsb.h"
#include "ScriptedControlDevice.h"
#include "ServerExports.h"
#include "platform/gui/ScriptedUser.h"
#include "platform/kernel/Kernel.h"

using namespace asiotest;
using asiohost::AsioHost;

namespace {

// This one ends in a backslash and `kAsio` does not, so a class id's text is appended to it
// directly, while a key below `kAsio` needs its own leading backslash.
const std::u16string kClasses = u"\\Registry\\Machine\\SOFTWARE\\Classes\\CLSID\\";
const std::u16string kAsio = u"\\Registry\\Machine\\SOFTWARE\\ASIO";
// Must name the same id as `kDefaultClassId`: the registry checks compare this text, the COM calls
// pass the binary form. The first three groups are the numeric fields, and the last two, A9D5 and
// B3EFD5A39429, are the eight bytes in order.
const std::u16string kDefaultClassIdText = u"{31EC6B47-0D1B-4B4A-A9D5-B3EFD5A39429}";
const std::u16string kDriverKey = kAsio + u"\\Quellmar USB ASIO";
constexpr CLSID kDefaultClassId = {0x31EC6B47, 0x0D1B, 0x4B4A, {0xA9, 0xD5, 0xB3, 0xEF, 0xD5, 0xA3, 0x94, 0x29}};
// Serves as the class of a foreign driver, as the class a customisation file sets, and as an id
// that neither the factory nor the driver object answers.
constexpr CLSID kOtherClassId = {0x0A1B2C3D, 0x4E5F, 0x6071, {0x82, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0xF9}};
const std::u16string kOtherClassIdText = u"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}";

using Export = HRESULT (*)();
using GetClassObject = HRESULT (*)(REFCLSID, REFIID, void**);

// Runs registration and the library's exports inside the host process and reads the outcome
// straight from the simulated registry. A test that leaves a driver object in `driver` hands its
// reference to the fixture.
class ComServerTest : public PeerTest {
protected:
    // The reference is given back inside the host process, while the base fixture is still up. A
    // test that releases `driver` itself must set it to null, or it would be released twice here.
    void TearDown() override
    {
        if (driver)
            InHost([&] { driver->Release(); });
        PeerTest::TearDown();
    }

    platform::Registry& Registry() { return Kernel().GetRegistry(); }

    // Every key below `path` with its values, as "key|value=text" lines.
    std::set<std::u16string> Tree(const std::u16string& path)
    {
        std::set<std::u16string> lines;
        // A missing key gives an empty set, which differs from a key without values: that one
        // still gives a line of its own.
        if (!Registry().KeyExists(path))
            return lines;
        lines.insert(path);
        // A key's default value has an empty name and so shows as "key|=text"; a value that yields
        // no string shows as "?".
        for (const std::u16string& value : Registry().ValueNames(path))
            lines.insert(path + u"|" + value + u"=" + Registry().GetString(path, value).value_or(u"?"));
        for (const std::u16string& child : Registry().SubkeyNames(path))
            lines.merge(Tree(path + u"\\" + child));
        return lines;
    }

    // Registers the library at `path`, or unregisters it when `unregister` is true. The result
    // starts as a failure, so success can only come from the call itself.
    HRESULT Register(const std::string& path = kLibraryPath, bool unregister = false)
    {
        HRESULT result = E_FAIL;
        InHost([&] { result = AsioHost::RegisterLibrary(path, unregister); });
        return result;
    }

    // An export of the library, loaded in the host as COM loads it.
    template <class Function>
    Function Exported(const char* name)
    {
        Function function = nullptr;
        // A failed assertion leaves only the lambda, not the test, and the function then returns
        // null; callers therefore check the pointer before using it. The library stays loaded so
        // that the address can be called in later `InHost` blocks.
        InHost([&] {
            HMODULE library = LoadLibraryA(kLibraryPath.c_str());
            ASSERT_NE(library, nullptr);
            function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
        });
        return function;
    }

    IASIO* driver = nullptr;
};

TEST_F(ComServerTest, RegistrationWritesTheClassAndTheDriverKeyAndUnregistrationLeavesNothingBehind)
{
    // Every Windows machine has the class ids' key.
    Registry().CreateKeyPath(kClasses);
    // Another driver's key is in place before the snapshot, so the final comparison shows both a
    // key left behind and a foreign key taken away.
    Registry().SetString(kAsio + u"\\Other Driver", u"CLSID", kOtherClassIdText);
    const std::set<std::u16string> before = Tree(u"\\Registry\\Machine\\SOFTWARE");

    ASSERT_EQ(Register(), S_OK);
    const std::u16string classKey = kClasses + kDefaultClassIdText;
    // The whole subtree is compared, so an extra key or value fails as well. The library path is
    // expected in lower case although `kLibraryPath` has capitals.
    EXPECT_EQ(Tree(classKey), (std::set<std::u16string>{
                                  classKey,
                                  classKey + u"|=Quellmar USB ASIO Driver",
                                  classKey + u"\\InprocServer32",
                                  classKey + u"\\InprocServer32|=c:\\program files\\quellmar\\asio\\" +
                                      testsupport::U16(platform::ImageName("quel_usb_asio")) + u".dll",
                                  classKey + u"\\InprocServer32|ThreadingModel=Apartment",
                              }));
    EXPECT_EQ(Tree(kDriverKey), (std::set<std::u16string>{
                                    kDriverKey,
                                    kDriverKey + u"|CLSID=" + kDefaultClassIdText,
                                    kDriverKey + u"|Description=Quellmar USB ASIO Driver",
                                }));
    EXPECT_TRUE(Registry().KeyExists(kAsio + u"\\Other Driver"));

    ASSERT_EQ(Register(kLibraryPath, true), S_OK);
    EXPECT_EQ(Tree(u"\\Registry\\Machine\\SOFTWARE"), before);
}

TEST_F(ComServerTest, ASecondRegistrationKeepsTheClassTreeOfTheSameLibraryAndReplacesThatOfAnother)
{
    const std::u16string classKey = kClasses + kDefaultClassIdText;
    ASSERT_EQ(Register(), S_OK);
    // A key the library never writes shows whether the class tree was kept or rebuilt. It is two
    // levels deep, so replacing the tree has to delete recursively.
    Registry().CreateKeyPath(classKey + u"\\Marker\\Deeper");
    Registry().SetString(kDriverKey, u"Stale", u"value");
    Registry().CreateKeyPath(kDriverKey + u"\\Stale");

    ASSERT_EQ(Register(), S_OK);
    EXPECT_TRUE(Registry().KeyExists(classKey + u"\\Marker\\Deeper"));
    // Three lines are the key itself, CLSID and Description; a surviving Stale value or Stale
    // subkey would add to them.
    EXPECT_EQ(Tree(kDriverKey).size(), 3u) << "the driver key is written afresh";

    // Only the folder differs, the file name is the same, so the registered library has to be told
    // apart by its full path.
    const std::string otherPath = "C:\\Audio\\Drivers\\" + platform::ImageName("quel_usb_asio") + ".dll";
    ASSERT_EQ(Register(otherPath), S_OK);
    EXPECT_FALSE(Registry().KeyExists(classKey + u"\\Marker"));
    EXPECT_EQ(Registry().GetString(classKey + u"\\InprocServer32", u""),
              u"c:\\audio\\drivers\\" + testsupport::U16(platform::ImageName("quel_usb_asio")) + u".dll");
}

TEST_F(ComServerTest, ACustomisationFileRegistersAnotherClassAndNameAndTheFactoryAnswersOnlyThatClass)
{
    WriteFile(kLibraryFolder + "custom.cfg", std::string("[Interfaces]\nVendorSpecificInterfaceGuid=") +
                                                 kPeerInterface + "\n[" + quel_asio::kDriverSection +
                                                 "]\nCLSID={0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}\n"
                                                 "DriverName=Studio Link\nDescription=Studio Link Driver\n");
    // Must come after the file is written: the settings start over, and the registration below
    // then works with the file's values.
    quel_asio::ResetCustomisation();
    ASSERT_EQ(Register(), S_OK);
    EXPECT_FALSE(Registry().KeyExists(kClasses + kDefaultClassIdText));
    EXPECT_EQ(Registry().GetString(kClasses + kOtherClassIdText, u""), u"Studio Link Driver");
    EXPECT_FALSE(Registry().KeyExists(kDriverKey));
    // DriverName becomes the key below `kAsio`, while Description is used for the class's default
    // value, for the driver key and for the name the driver object reports.
    EXPECT_EQ(Registry().GetString(kAsio + u"\\Studio Link", u"CLSID"), kOtherClassIdText);
    EXPECT_EQ(Registry().GetString(kAsio + u"\\Studio Link", u"Description"), u"Studio Link Driver");

    InHost([&] {
        EXPECT_EQ(AsioHost::InstalledDrivers(), std::vector<std::string>{"Studio Link"});
        driver = AsioHost::LoadDriver("Studio Link");
        ASSERT_NE(driver, nullptr);
        char name[kAsioDriverNameBytes] = {};
        driver->getDriverName(name);
        EXPECT_STREQ(name, "Studio Link Driver");
    });
    auto getClassObject = Exported<GetClassObject>("DllGetClassObject");
    ASSERT_NE(getClassObject, nullptr);
    InHost([&] {
        void* factory = reinterpret_cast<void*>(1);
        EXPECT_EQ(getClassObject(kDefaultClassId, IID_IClassFactory, &factory), CLASS_E_CLASSNOTAVAILABLE);
    });

    // Unregistration has to use the same customised class and name, otherwise these keys would
    // stay behind.
    ASSERT_EQ(Register(kLibraryPath, true), S_OK);
    EXPECT_FALSE(Registry().KeyExists(kClasses + kOtherClassIdText));
    EXPECT_FALSE(Registry().KeyExists(kAsio + u"\\Studio Link"));
}

// With an empty name, the driver key's path shrinks to the ASIO key itself, and deleting that tree
// would take every other driver along. Registration is checked as well as unregistration, because
// it also clears the old driver key before writing.
TEST_F(ComServerTest, AnEmptyDriverNameNeverDeletesTheKeysOfOtherDrivers)
{
    Registry().SetString(kAsio + u"\\Other Driver", u"CLSID", kOtherClassIdText);
    WriteFile(kLibraryFolder + "custom.cfg", std::string("[") + quel_asio::kDriverSection + "]\nDriverName=\n");
    quel_asio::ResetCustomisation();
    ASSERT_EQ(Register(), S_OK);
    EXPECT_EQ(Registry().GetString(kAsio + u"\\Other Driver", u"CLSID"), kOtherClassIdText);
    ASSERT_EQ(Register(kLibraryPath, true), S_OK);
    EXPECT_EQ(Registry().GetString(kAsio + u"\\Other Driver", u"CLSID"), kOtherClassIdText);
    EXPECT_FALSE(Registry().KeyExists(kClasses + kDefaultClassIdText));
}

// A library whose path cannot be read, or not whole (one that fills its room of 360 characters is
// cut), registers nothing under a wrong path.
TEST_F(ComServerTest, ALibraryWithoutItsWholePathReportsTheFailureInAMessageBox)
{
    constexpr size_t kPathRoom = 360;
    const std::string fileName = "\\quel_usb_asio.dll";
    // 3 characters of "C:\", 339 of filling and 18 of file name make exactly 360, which leaves no
    // room for the terminating null.
    const std::string filling = "C:\\" + std::string(kPathRoom - 3 - fileName.size(), 'p') + fileName;
    ASSERT_EQ(filling.size(), kPathRoom);
    platform::gui::ScriptedUser user(machine);
    hostProcess->LibraryPaths()[LibraryModule()] = filling;
    // A handle for which this test enters no path, so looking up the library's path fails outright
    // instead of giving a cut one.
    const HMODULE unknown = reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x20000000));
    for (HMODULE module : {unknown, LibraryModule()}) {
        for (bool unregister : {false, true}) {
            SCOPED_TRACE(testing::Message() << (module == unknown ? "unknown module" : "cut path") << unregister);
            HRESULT result = S_OK;
            // The answer is queued first because the message box opens during the call below.
            user.AnswerNextMessageBox(IDOK);
            InHost([&] {
                quel_asio::gModuleInstance = module;
                // The exports are called directly, so that they run with the module handle set
                // just above.
                result = unregister ? DllUnregisterServer() : DllRegisterServer();
            });
            EXPECT_EQ(result, -1);
            ASSERT_FALSE(user.Prompts().empty());
            EXPECT_EQ(user.Prompts().back().caption, "Quellmar USB ASIO");
            EXPECT_EQ(user.Prompts().back().text,
                      unregister ? "Unregister server failed ! (-102)" : "Register server failed ! (-102)");
            EXPECT_FALSE(Registry().KeyExists(kClasses + kDefaultClassIdText));
            EXPECT_FALSE(Registry().KeyExists(kDriverKey));
        }
    }
}

// The factory goes with its last reference, not before: a second holder's release leaves it
// working (the address sanitizer sees a use after an early free, and a factory never freed as a
// leak).
TEST_F(ComServerTest, TheFactoryLivesUntilItsLastReferenceGoes)
{
    ASSERT_EQ(Register(), S_OK);
    auto getClassObject = Exported<GetClassObject>("DllGetClassObject");
    ASSERT_NE(getClassObject, nullptr);
    InHost([&] {
        IClassFactory* factory = nullptr;
        ASSERT_EQ(getClassObject(kDefaultClassId, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
        // Both pointers share one count: the class object call gives 1, the query 2 and AddRef 3,
        // then the releases go down to 2, 1 and finally 0.
        IUnknown* second = nullptr;
        ASSERT_EQ(factory->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&second)), S_OK);
        EXPECT_EQ(factory->AddRef(), 3u);
        EXPECT_EQ(second->Release(), 2u);
        EXPECT_EQ(factory->Release(), 1u);
        // One reference is left and the factory must still work. The driver object outlives the
        // factory and is released in TearDown.
        EXPECT_EQ(factory->CreateInstance(nullptr, kDefaultClassId, reinterpret_cast<void**>(&driver)), S_OK);
        EXPECT_EQ(factory->Release(), 0u);
    });
}

TEST_F(ComServerTest, TheFactoryAndTheObjectAnswerOnlyTheirInterfaces)
{
    ASSERT_EQ(Register(), S_OK);
    auto getClassObject = Exported<GetClassObject>("DllGetClassObject");
    auto canUnloadNow = Exported<Export>("DllCanUnloadNow");
    ASSERT_NE(getClassObject, nullptr);
    ASSERT_NE(canUnloadNow, nullptr);
    InHost([&] {
        void* out = nullptr;
        // The class has no registry entry, so creation ends there; the next call asks the library
        // itself and gets a different error.
        EXPECT_EQ(CoCreateInstance(kOtherClassId, nullptr, CLSCTX_INPROC_SERVER, kOtherClassId, &out),
                  REGDB_E_CLASSNOTREG);
        // Starts as non-null so that the check shows the refusal cleared it.
        out = reinterpret_cast<void*>(1);
        EXPECT_EQ(getClassObject(kOtherClassId, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(getClassObject(kDefaultClassId, kOtherClassId, &out), E_NOINTERFACE);
        // Nowhere to put a factory: refused before anything is made or written.
        EXPECT_EQ(getClassObject(kDefaultClassId, IID_IClassFactory, nullptr), E_POINTER);
        EXPECT_EQ(getClassObject(kOtherClassId, IID_IUnknown, nullptr), E_POINTER);

        IClassFactory* factory = nullptr;
        ASSERT_EQ(getClassObject(kDefaultClassId, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
        EXPECT_EQ(factory->QueryInterface(kOtherClassId, &out), E_NOINTERFACE);
        EXPECT_EQ(out, nullptr);
        IUnknown* outer = factory;  // any object may ask to aggregate
        EXPECT_EQ(factory->CreateInstance(outer, kDefaultClassId, &out), E_NOINTERFACE);
        EXPECT_EQ(factory->CreateInstance(nullptr, kOtherClassId, &out), E_NOINTERFACE);
        // The answer is S_OK while `factory` is still held: a factory alone does not keep the
        // library loaded, only driver objects and server locks do.
        EXPECT_EQ(canUnloadNow(), S_OK) << "an object that nobody took is gone";

        EXPECT_EQ(factory->LockServer(TRUE), S_OK);
        EXPECT_EQ(canUnloadNow(), S_FALSE);
        EXPECT_EQ(factory->LockServer(FALSE), S_OK);
        EXPECT_EQ(factory->Release(), 0u);
        EXPECT_EQ(canUnloadNow(), S_OK);

        // The class id is passed as the interface id too, since an ASIO driver's interface is
        // asked for by its class id.
        ASSERT_EQ(CoCreateInstance(kDefaultClassId, nullptr, CLSCTX_INPROC_SERVER, kDefaultClassId,
                                   reinterpret_cast<void**>(&driver)),
                  S_OK);
        EXPECT_EQ(canUnloadNow(), S_FALSE);
        EXPECT_EQ(driver->QueryInterface(kOtherClassId, &out), E_NOINTERFACE);
        IUnknown* identity = nullptr;
        ASSERT_EQ(driver->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
        IASIO* again = nullptr;
        // Going through IUnknown and back must give the same pointer. The object now has three
        // references, so the releases below return 2, 1 and 0.
        ASSERT_EQ(identity->QueryInterface(kDefaultClassId, reinterpret_cast<void**>(&again)), S_OK);
        EXPECT_EQ(again, driver);
        EXPECT_EQ(identity->Release(), 2u);
        EXPECT_EQ(again->Release(), 1u);
        EXPECT_EQ(driver->Release(), 0u);
        // The last reference is gone, so TearDown must not release it again.
        driver = nullptr;
        EXPECT_EQ(canUnloadNow(), S_OK);
    });
}

}  // namespace
