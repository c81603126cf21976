/*
 * Supplies the built-in lists that FimConfig starts from: watch roots, patterns of files left
 * untracked, and patterns of files whose contents are never stored. Each call returns a new
 * vector.
 */
#include "config/fim_config.hpp"

namespace tw {

std::vector<std::string> default_fim_paths() {
    // Raw strings keep the Windows backslashes exactly as written.
    return {
        R"(C:\Windows\System32\drivers\etc)",
        R"(C:\ProgramData\Microsoft\Windows\Start Menu\Programs\StartUp)",
        R"(C:\ProgramData\ssh)",
        R"(C:\Users\*\.ssh)",
        R"(C:\inetpub\wwwroot)",
    };
}

std::vector<std::string> default_fim_exclude() {
    // Patterns mix forward slashes and backslashes, and the recycle bin and registry hive names
    // appear twice in differing letter case, each case with its own entry.
    return {
        "*.swp",
        "*.swx",
        "*.swo",
        "*~",
        "*.tmp",
        "*/4913",
        "*/.#*",
        "*.dpkg-tmp",
        "*/.pwd.lock",
        "*/.lock",
        "*.log",
        "*.bak",
        "*.old",
        "*.git/*",
        "*/target/debug/*",
        "*/target/release/*",
        "*/node_modules/*",
        "*$Recycle.Bin*",
        "*$RECYCLE.BIN*",
        "*System Volume Information*",
        R"(*\pagefile.sys)",
        R"(*\swapfile.sys)",
        R"(*\hiberfil.sys)",
        R"(*\DumpStack.log*)",
        "*NTUSER.DAT*",
        "*ntuser.dat*",
        "*UsrClass.dat*",
        R"(*\AppData\Local\Temp\*)",
        R"(*\Windows\Temp\*)",
        R"(*\AppData\Local\Microsoft\Windows\INetCache\*)",
        R"(*\AppData\Local\Microsoft\Windows\Explorer\*)",
        R"(*\AppData\Local\Google\Chrome\User Data\*\Cache\*)",
        R"(*\AppData\Local\Microsoft\Edge\User Data\*\Cache\*)",
        R"(*\Windows\SoftwareDistribution\*)",
        R"(*\Windows\WinSxS\*)",
        R"(*\Windows\Prefetch\*)",
        R"(*\Windows\System32\LogFiles\*)",
        R"(*\Windows\System32\wbem\Repository\*)",
        R"(*\Windows\System32\catroot2\*)",
        R"(*\AppData\Local\Packages\*)",
    };
}

std::vector<std::string> default_fim_content_exclude() {
    // Names of private keys, certificate bundles, shadow password files, keytabs and .env files.
    return {
        "*/shadow",
        "*/shadow-",
        "*/gshadow",
        "*/gshadow-",
        "*/security/opasswd",
        "*.key",
        "*.pem",
        "*.p12",
        "*.pfx",
        "*/id_rsa",
        "*/id_ecdsa",
        "*/id_ed25519",
        "*/id_dsa",
        "*/ssh_host_*_key",
        "*/.env",
        "*.keytab",
        "*/ssl/private/*",
    };
}

}  // namespace tw
