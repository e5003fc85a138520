// Checks of the native backend that need a running Windows (or Wine), one area per argument:
//   registry  the settings round trip through the layer and the helper's own settings;
//   routes    prints both route tables as "prefix/length via next-hop on alias", one a line;
//   trust     the publisher check's refusals: this unsigned program, and a missing file.
// Built for Windows only. Prints "ok: ..." per check and "FAIL: ..." on the first fault (exit 1).
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "helper/caller_check.h"
#include "helper/dns_config.h"
#include "helper/net_tables.h"
#include "helper/registry_text.h"
#include "helper/tunnel_adapters.h"
#include "platform/win/modules.h"
#include "platform/win/registry.h"
#include "platform/win/wintrust.h"

namespace {

using namespace zavro;
using helper::WString;

// Ends the process at once, without destructors or cleanup in the callers, so what a check had
// created by then stays. std::endl flushes the message before the exit.
[[noreturn]] void Fail(const std::string& what) {
    std::cout << "FAIL: " << what << std::endl;
    std::exit(1);
}

void Check(bool condition, const std::string& what) {
    if (!condition) Fail(what);
}

std::string Code(long code) { return " (" + std::to_string(code) + ")"; }

// Copies the object's memory as it stands, so numbers keep the machine's byte order, which is how
// they are handed to the registry.
std::vector<win::BYTE> Bytes(const void* data, std::size_t size) {
    const auto* begin = static_cast<const win::BYTE*>(data);
    return {begin, begin + size};
}

// Counts code units, not characters, and adds no terminator: the caller passes a view that already
// includes it when the value needs one.
template <class Text>
std::vector<win::BYTE> TextBytes(const Text& text) {
    return Bytes(text.data(), text.size() * sizeof(text[0]));
}

// Opens a key's values one type each, reads them back every way the program does, then
// deletes them and the key.
void RegistryLayer() {
    // base is the parent of path, and creating path creates both levels, so one tree delete on
    // base removes everything this check wrote.
    const char16_t* base = u"Software\\Zavro VPN Check";
    const char16_t* path = u"Software\\Zavro VPN Check\\Ünïcode Дом";
    win::HKEY key = nullptr;
    win::DWORD disposition = 0;
    auto code = win::RegCreateKeyExW(win::HKEY_CURRENT_USER, path, 0, nullptr, 0,
                                     win::KEY_ALL_ACCESS, nullptr, &key, &disposition);
    // The key must not exist beforehand, or the disposition would say it was opened rather than
    // created.
    Check(code == 0 && disposition == win::REG_CREATED_NEW_KEY, "create a new key" + Code(code));
    win::HKEY again = nullptr;
    code = win::RegCreateKeyExW(win::HKEY_CURRENT_USER, path, 0, nullptr, 0, win::KEY_READ,
                                nullptr, &again, &disposition);
    Check(code == 0 && disposition == win::REG_OPENED_EXISTING_KEY,
          "create an existing key opens it" + Code(code));
    win::RegCloseKey(again);

    const std::u16string text = u"C:\\Zürich Дом\\عميل.exe";
    const std::uint32_t number = 0x12345678;
    const std::uint64_t big = 0x0102030405060708ULL;
    // One row per type, with the exact bytes to store and the filter that admits the type. Text
    // takes size() + 1 units because the terminator is stored too. List needs its length spelled
    // out, as a view would otherwise stop at the first zero: 3 + 1 + 3 + 1 + 1 = 9 units, or 18
    // bytes. Blob has zeros inside to show that it isn't cut like text.
    const struct {
        const char16_t* name;
        win::DWORD type;
        win::DWORD filter;
        std::vector<win::BYTE> bytes;
    } values[] = {
        {u"Text", win::REG_SZ, win::RRF_RT_REG_SZ,
         TextBytes(std::u16string_view(text.c_str(), text.size() + 1))},
        {u"Number", win::REG_DWORD, win::RRF_RT_REG_DWORD, Bytes(&number, sizeof(number))},
        {u"Big", win::REG_QWORD, win::RRF_RT_REG_QWORD, Bytes(&big, sizeof(big))},
        {u"List", win::REG_MULTI_SZ, win::RRF_RT_REG_MULTI_SZ,
         TextBytes(std::u16string_view(u"one\0два\0\0", 9))},
        {u"Blob", win::REG_BINARY, win::RRF_RT_REG_BINARY, {0, 1, 0xfe, 0, 0xff}},
    };
    for (const auto& value : values) {
        const std::string name = helper::WideToUtf8(value.name);
        const auto size = static_cast<win::DWORD>(value.bytes.size());
        code = win::RegSetValueExW(key, value.name, 0, value.type, value.bytes.data(), size);
        Check(code == 0, "set " + name + Code(code));

        win::DWORD type = 0;
        win::DWORD asked = 0;
        // With no buffer the call succeeds and only reports the type and the size in bytes.
        code = win::RegQueryValueExW(key, value.name, nullptr, &type, nullptr, &asked);
        Check(code == 0 && type == value.type && asked == size,
              name + ": size query gives type " + std::to_string(type) + " and " +
                  std::to_string(asked) + " bytes" + Code(code));
        std::vector<win::BYTE> read(size);
        // The size is read as the buffer's capacity and overwritten with the value's length, so it
        // is set again before each call.
        asked = size;
        code = win::RegQueryValueExW(key, value.name, nullptr, &type, read.data(), &asked);
        Check(code == 0 && read == value.bytes, name + ": read back" + Code(code));
        // One byte too few: Number, for example, is offered 3 bytes and must answer with
        // ERROR_MORE_DATA and 4. The vector keeps its full size; only the stated capacity shrinks.
        asked = size - 1;
        code = win::RegQueryValueExW(key, value.name, nullptr, &type, read.data(), &asked);
        Check(code == win::ERROR_MORE_DATA && asked == size,
              name + ": a short buffer gives ERROR_MORE_DATA and the size" + Code(code));

        // By path from the root, the key's name in another case.
        std::vector<win::BYTE> got(size);
        asked = size;
        // Key names ignore case beyond ASCII too, so Ü must match ü, and Д must match д.
        code = win::RegGetValueW(win::HKEY_CURRENT_USER, u"SOFTWARE\\zavro vpn check\\ÜNÏCODE ДОМ",
                                 value.name, value.filter, &type, got.data(), &asked);
        Check(code == 0 && type == value.type && got == value.bytes,
              name + ": RegGetValueW by path, the key in another case" + Code(code));
        // Picks a filter that cannot match the value: Number is asked for as text, all the others
        // as a DWORD.
        const win::DWORD other =
            value.filter == win::RRF_RT_REG_DWORD ? win::RRF_RT_REG_SZ : win::RRF_RT_REG_DWORD;
        asked = size;
        code = win::RegGetValueW(key, nullptr, value.name, other, &type, got.data(), &asked);
        Check(code == win::ERROR_UNSUPPORTED_TYPE,
              name + ": RegGetValueW of another type is refused" + Code(code));
    }
    // Equal to text without the terminator that was stored, so the reader has to strip it.
    Check(helper::ReadRegistryString(key, u"Text") == text, "ReadRegistryString reads the text");
    // A value of another type reads as empty, which the caller cannot tell from a missing one.
    Check(helper::ReadRegistryString(key, u"Number").empty(),
          "ReadRegistryString of a number is empty");
    std::cout << "ok: registry values of each type written and read back" << std::endl;

    code = win::RegDeleteValueW(key, u"Text");
    Check(code == 0, "delete a value" + Code(code));
    win::DWORD asked = 0;
    // Asks for nothing but the size, which is enough to learn whether the value exists.
    code = win::RegQueryValueExW(key, u"Text", nullptr, nullptr, nullptr, &asked);
    Check(code == win::ERROR_FILE_NOT_FOUND, "a deleted value is gone" + Code(code));
    code = win::RegDeleteValueW(key, u"Text");
    Check(code == win::ERROR_FILE_NOT_FOUND, "deleting it again" + Code(code));
    // Closed before the delete, because a deleted key lingers until its last handle is closed.
    win::RegCloseKey(key);

    code = win::RegDeleteTreeW(win::HKEY_CURRENT_USER, base);
    Check(code == 0, "delete the tree" + Code(code));
    // Opening never creates a key, unlike RegCreateKeyExW, so it can prove that the key is gone.
    code = win::RegOpenKeyExW(win::HKEY_CURRENT_USER, path, 0, win::KEY_READ, &key);
    Check(code == win::ERROR_FILE_NOT_FOUND, "the deleted tree's key is gone" + Code(code));
    std::cout << "ok: registry values and keys deleted" << std::endl;
}

// The helper's own settings under HKEY_LOCAL_MACHINE, through the code that keeps them.
void HelperSettings() {
    // This part needs the right to write HKEY_LOCAL_MACHINE, and it uses the helper's real key: it
    // overwrites the recorded path and finally deletes it along with everything else under that
    // key. The path has characters outside ASCII to show that it survives the round trip.
    const WString runner = u"C:\\Zürich Дом\\zavro_vpn.exe";
    const auto code = helper::WriteInstalledRunnerPath(runner);
    Check(code == 0, "record the runner's path" + Code(code));
    Check(helper::ReadInstalledRunnerPath() == runner, "the recorded runner's path reads back");

    win::HKEY key = nullptr;
    Check(win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, helper::kHelperRegistryKey, 0,
                             win::KEY_ALL_ACCESS, &key) == 0,
          "open the helper's key");
    const std::u16string servers = u"9.9.9.9, 2620:fe::fe";
    // The size is in bytes and includes the terminator: 20 characters and one zero make 21 units,
    // 42 bytes.
    win::RegSetValueExW(key, helper::kDefaultDnsServersValue, 0, win::REG_SZ,
                        reinterpret_cast<const win::BYTE*>(servers.c_str()),
                        static_cast<win::DWORD>((servers.size() + 1) * 2));
    // The servers are kept in memory and change only on a load, so each registry change here is
    // followed by one. The list is split at the comma and the space after it dropped.
    helper::LoadDefaultDnsServers();
    Check(helper::DefaultDnsServers() == std::vector<std::string>{"9.9.9.9", "2620:fe::fe"},
          "the default DNS servers setting is read");
    win::RegDeleteValueW(key, helper::kDefaultDnsServersValue);
    win::RegCloseKey(key);
    // Loading without the value must put the built-in servers back, not keep the two from the load
    // before.
    helper::LoadDefaultDnsServers();
    Check(helper::DefaultDnsServers() == helper::BuiltInDefaultDnsServers(),
          "without the setting the built-in servers hold");

    Check(win::RegDeleteTreeW(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zavro VPN") == 0,
          "delete the helper's settings");
    Check(helper::ReadInstalledRunnerPath().empty(), "no recorded runner after the delete");
    std::cout << "ok: the helper's settings written, read back and deleted" << std::endl;
}

// The address is a union, and si_family tells which member holds the bytes; anything but IPv4 is
// read as IPv6. The longest IPv6 text is 45 characters, so 64 units leave room for the terminator.
// A failed conversion gives "?", so one odd row does not stop the listing.
std::string AddressText(const win::SOCKADDR_INET& address) {
    char16_t buffer[64] = {};
    const bool v4 = address.si_family == helper::kFamilyIpv4;
    const void* bytes = v4 ? static_cast<const void*>(&address.Ipv4.sin_addr)
                           : static_cast<const void*>(&address.Ipv6.sin6_addr);
    if (!win::InetNtopW(address.si_family, bytes, buffer, 64)) return "?";
    return helper::WideToUtf8(buffer);
}

void Routes() {
    // Each family is read into a table of its own, IPv4 first, so the output lists all IPv4 routes
    // before the IPv6 ones.
    for (const win::ADDRESS_FAMILY family : {helper::kFamilyIpv4, helper::kFamilyIpv6}) {
        helper::ForwardTable table;
        const auto code = table.Read(family);
        Check(code == 0, "read the route table of family " + std::to_string(family) + Code(code));
        for (const win::MIB_IPFORWARD_ROW2& row : table.Rows()) {
            // Both addresses are checked before printing, since AddressText trusts the family to
            // pick the union's member.
            Check(row.DestinationPrefix.Prefix.si_family == family &&
                      row.NextHop.si_family == family,
                  "a route of another family in the table of family " + std::to_string(family));
            // The prefix length is a single byte, which the stream would print as a character; the
            // cast makes 24 come out as "24".
            std::cout << AddressText(row.DestinationPrefix.Prefix) << '/'
                      << int(row.DestinationPrefix.PrefixLength) << " via "
                      << AddressText(row.NextHop) << " on "
                      << helper::WideToUtf8(helper::InterfaceLuidToAlias(row.InterfaceLuid))
                      << std::endl;
        }
    }
}

// No signing tool here makes a signed file, so only the refusals are checked.
void Trust() {
    char16_t self[260] = {};
    Check(win::GetModuleFileNameW(nullptr, self, 260) > 0, "this program's path");
    win::WINTRUST_FILE_INFO file;
    file.pcwszFilePath = self;
    win::WINTRUST_DATA data;
    data.pFile = &file;
    // The result is kept here because the second call, which only releases the state of the first,
    // returns a value of its own.
    const win::LONG trust =
        win::WinVerifyTrust(nullptr, &win::WINTRUST_ACTION_GENERIC_VERIFY_V2, &data);
    data.dwStateAction = win::WTD_STATEACTION_CLOSE;
    win::WinVerifyTrust(nullptr, &win::WINTRUST_ACTION_GENERIC_VERIFY_V2, &data);
    Check(trust == win::TRUST_E_NOSIGNATURE, "an unsigned program is refused" + Code(trust));
    win::WString signer;
    // The failure must leave the same trust code as the last error. It is a negative LONG, hence
    // the cast to compare it with the unsigned last error.
    Check(!win::GetFileSignerName(self, &signer) &&
              win::GetLastError() == static_cast<win::DWORD>(win::TRUST_E_NOSIGNATURE),
          "an unsigned program has no signer" + Code(win::GetLastError()));
    // A file that isn't there reports a file error, not a trust error, so the two refusals can be
    // told apart.
    Check(!win::GetFileSignerName(u"C:\\missing.exe", &signer) &&
              win::GetLastError() == win::ERROR_FILE_NOT_FOUND,
          "a missing file has no signer" + Code(win::GetLastError()));
    std::cout << "ok: an unsigned program and a missing file have no publisher" << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
    // With no argument the area is empty, matches nothing and ends in the usage text. Exit code 2
    // sets that apart from a failed check, which exits with 1.
    const std::string area = argc > 1 ? argv[1] : "";
    if (area == "registry") {
        RegistryLayer();
        HelperSettings();
    } else if (area == "routes") {
        Routes();
    } else if (area == "trust") {
        Trust();
    } else {
        std::cerr << "usage: zv_native_check registry|routes|trust" << std::endl;
        return 2;
    }
    return 0;
}
