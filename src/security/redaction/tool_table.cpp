#include "security/redaction/tool_table.hpp"

#include <initializer_list>

namespace tw::redaction {

namespace {

Option separate(std::string_view name, int skip = 0) { return {.name = name, .form = Form::Separate, .skip = skip}; }
Option glued(std::string_view name) { return {.name = name, .form = Form::Glued}; }
Option both(std::string_view name) { return {.name = name, .form = Form::Both}; }
Option colon(std::string_view name) { return {.name = name, .form = Form::Colon}; }
Option value(std::string_view name) { return {.name = name, .form = Form::Value}; }
Option user_secret(std::string_view name) { return {.name = name, .form = Form::UserSecret}; }
Option user_comma(std::string_view name) { return {.name = name, .form = Form::UserComma}; }

// The same form for several option names.
std::vector<Option> all(Form form, std::initializer_list<std::string_view> names) {
    std::vector<Option> out;
    for (std::string_view n : names) out.push_back({.name = n, .form = form});
    return out;
}

std::vector<Tool> build_table() {
    return {
        // SQL Server command-line clients: -P password; sqlpackage's
        // /sp: and /tp:, its short forms of /SourcePassword: and
        // /TargetPassword:.
        {.names = {"sqlcmd", "osql", "isql", "bcp"}, .windows = true, .options = {both("-P")}},
        {.names = {"sqlpackage"}, .windows = true, .options = all(Form::Colon, {"/sp", "/tp", "-sp", "-tp"})},
        // MySQL and MariaDB clients: -p[password], glued (a separate word
        // is the database); mysqladmin's password command sets a new one.
        {.names = {"mysql", "mysqldump", "mysqladmin", "mysqlimport", "mysqlcheck", "mysqlshow", "mysqlpump",
                   "mysqlbinlog", "mysqlslap", "mysqlsh", "mysql_upgrade", "mariadb", "mariadb-dump", "mariadb-admin",
                   "mariadb-import", "mariadb-check", "mariadb-show", "mariadb-binlog", "mariadb-slap",
                   "mariadb-upgrade", "mariadb-backup", "mariabackup"},
         .options = {glued("-p")}},
        {.names = {"mysqladmin", "mariadb-admin"}, .subcommand = {"password"}, .positional = Positional::Nth, .nth = {0}},
        // OpenLDAP tools: -w passwd; ldappasswd also -a oldPasswd and -s
        // newPasswd; slappasswd -s secret.
        {.names = {"ldapsearch", "ldapmodify", "ldapadd", "ldapdelete", "ldapmodrdn", "ldapwhoami", "ldapcompare",
                   "ldapexop", "ldapvc"},
         .options = {both("-w")}},
        {.names = {"ldappasswd"}, .options = {both("-w"), both("-a"), both("-s")}},
        {.names = {"slappasswd"}, .options = {both("-s")}},
        // Active Directory command-line tools: -p {Password|*}; ldifde and
        // csvde: -b UserName Domain Password; netdom /PasswordD: and
        // /PasswordO: with their short forms /pd: and /po:.
        {.names = {"dsquery", "dsget", "dsadd", "dsmod", "dsmove", "dsrm"}, .windows = true,
         .options = all(Form::Separate, {"-p", "/p"})},
        {.names = {"ldifde", "csvde"}, .windows = true, .options = {separate("-b", 2), separate("/b", 2)}},
        // dcdiag /p:{Password|*}; certreq -p Password.
        {.names = {"dcdiag"}, .windows = true, .options = all(Form::Colon, {"/p", "-p"})},
        {.names = {"certreq"}, .windows = true, .options = all(Form::Separate, {"-p", "/p"})},
        {.names = {"netdom"}, .windows = true,
         .options = all(Form::Colon, {"/passwordd", "/passwordo", "-passwordd", "-passwordo", "/pd", "/po", "-pd", "-po"})},
        // Kerberos servers: kadmin -w password; kdb5_util -P the master
        // password; kdb5_ldap_util -w the directory's.
        {.names = {"kadmin"}, .options = {both("-w")}},
        {.names = {"kdb5_util"}, .options = {both("-P")}},
        {.names = {"kdb5_ldap_util"}, .options = {both("-w")}},
        // Identity-management servers: ipa-server-install -p (directory
        // manager) and -a (admin); ipa-replica-install -p and -w;
        // ipa-client-install -w.
        {.names = {"ipa-server-install", "ipa-adtrust-install"}, .options = {separate("-p"), separate("-a")}},
        {.names = {"ipa-replica-install"}, .options = {separate("-p"), separate("-w")}},
        {.names = {"ipa-client-install"}, .options = {separate("-w")}},
        // Samba: samba-tool user create NAME PASSWORD; net rpc password
        // NAME PASSWORD; net rpc user add NAME PASSWORD.
        {.names = {"samba-tool"}, .subcommand = {"user", "create"}, .positional = Positional::Nth, .nth = {1}},
        {.names = {"samba-tool"}, .subcommand = {"user", "add"}, .positional = Positional::Nth, .nth = {1}},
        {.names = {"net"}, .subcommand = {"rpc", "password"}, .positional = Positional::Nth, .nth = {1}},
        {.names = {"net"}, .subcommand = {"rpc", "user", "add"}, .positional = Positional::Nth, .nth = {1}},
        {.names = {"net"}, .subcommand = {"ads", "password"}, .positional = Positional::Nth, .nth = {1}},
        // Container registry logins: login -p, --password.
        {.names = {"docker", "podman", "buildah", "skopeo", "nerdctl", "oras", "helm", "crane"},
         .subcommand = {"login"},
         .options = {both("-p")}},
        // regctl registry login REGISTRY -u USER -p PASSWORD.
        {.names = {"regctl"}, .subcommand = {"registry", "login"}, .options = {both("-p")}},
        // Image-copy tools: credentials USER[:PASSWORD].
        {.names = {"skopeo", "buildah", "podman", "crictl", "nerdctl"},
         .options = all(Form::UserSecret, {"--creds", "--src-creds", "--dest-creds"})},
        // SMB clients: smbclient SERVICE PASSWORD; smbmap -p PASSWORD
        // (-U user%password is read for every program).
        {.names = {"smbclient"}, .positional = Positional::AfterService},
        {.names = {"smbmap"}, .options = {separate("-p")}},
        // RDP clients: FreeRDP /p:password and /gp:password (gateway);
        // rdesktop -p password.
        {.names = {"xfreerdp", "xfreerdp3", "wlfreerdp", "wlfreerdp3", "sdl-freerdp", "sdl-freerdp3", "wfreerdp"},
         .windows = true,
         .options = {colon("/p"), colon("/gp")}},
        {.names = {"rdesktop"}, .options = {both("-p")}},
        // Remote shells: winrs -p:password; the PuTTY tools -pw password;
        // sshpass -p password.
        {.names = {"winrs"}, .windows = true, .options = all(Form::Colon, {"-p", "/p"})},
        {.names = {"putty", "plink", "pscp", "psftp", "kitty"}, .windows = true, .options = {separate("-pw")}},
        {.names = {"sshpass"}, .options = {both("-p")}},
        // Sysinternals-style remote execution: -p password.
        {.names = {"psexec", "psexec64", "paexec", "psfile", "psfile64", "psgetsid", "psgetsid64", "psinfo", "psinfo64",
                   "pskill", "pskill64", "pslist", "pslist64", "psloggedon", "psloggedon64", "psloglist", "psloglist64",
                   "pspasswd", "pspasswd64", "psservice", "psservice64", "psshutdown", "psshutdown64", "pssuspend",
                   "pssuspend64"},
         .windows = true,
         .options = {separate("-p")}},
        // Windows tools that reach another system with /s /u /p; schtasks
        // also /rp for the task's account.
        {.names = {"schtasks"}, .windows = true, .options = all(Form::Separate, {"/p", "-p", "/rp", "-rp"})},
        {.names = {"tasklist", "taskkill", "systeminfo", "eventcreate", "eventtriggers", "getmac", "gpresult",
                   "openfiles", "driverquery", "waitfor"},
         .windows = true,
         .options = all(Form::Separate, {"/p", "-p"})},
        // BMC tools: ipmitool and ipmiutil -P password; FreeIPMI -p
        // password; racadm, ilorest and redfishtool -p password;
        // SMCIPMITool IP USER PASSWORD.
        {.names = {"ipmitool", "ipmiutil"}, .options = {both("-P")}},
        {.names = {"ipmi-sensors", "ipmi-sel", "ipmi-fru", "ipmi-chassis", "ipmi-config", "ipmi-raw", "ipmi-oem",
                   "ipmi-dcmi", "ipmi-pef-config", "ipmipower", "ipmiconsole", "bmc-info", "bmc-device", "bmc-config"},
         .options = {both("-p")}},
        {.names = {"racadm", "ilorest", "redfishtool"}, .windows = true, .options = {separate("-p")}},
        {.names = {"smcipmitool"}, .windows = true, .positional = Positional::Nth, .nth = {2}},
        // Key-value store and document database clients: redis-cli -a
        // password (valkey-cli, keydb-cli and the benchmarks alike), and
        // CONFIG SET NAME VALUE; the MongoDB tools and cqlsh -p password.
        {.names = {"redis-cli", "valkey-cli", "keydb-cli", "redis-benchmark", "valkey-benchmark", "memtier_benchmark"},
         .options = {separate("-a")}},
        {.names = {"redis-cli", "valkey-cli", "keydb-cli"}, .subcommand = {"config", "set"},
         .positional = Positional::NameValue},
        // The same command typed to the store (a script fed to the client).
        {.names = {"config"}, .windows = true, .subcommand = {"set"}, .positional = Positional::NameValue},
        {.names = {"mongo", "mongosh", "mongodump", "mongorestore", "mongoexport", "mongoimport", "mongostat",
                   "mongotop", "mongofiles", "cqlsh"},
         .options = {separate("-p")}},
        // Graph, document and column-store servers: neo4j-admin
        // [dbms] set-initial-password PASSWORD; cypher-shell -p;
        // couchbase-cli -p; vsql -w.
        {.names = {"neo4j-admin"}, .subcommand = {"set-initial-password"}, .positional = Positional::Nth, .nth = {0}},
        {.names = {"cypher-shell", "couchbase-cli"}, .options = {separate("-p")}},
        {.names = {"vsql"}, .options = {both("-w")}},
        // Web-server and MQTT password files: htpasswd/htdbm and
        // mosquitto_passwd -b [file] user password.
        {.names = {"htpasswd", "htdbm", "mosquitto_passwd"}, .positional = Positional::BatchUserPassword},
        // Message brokers' user administration: rabbitmqctl add_user,
        // change_password and authenticate_user USER PASSWORD;
        // rabbitmqadmin -p; the MQTT clients -P.
        {.names = {"rabbitmqctl"}, .windows = true, .subcommand = {"add_user"}, .positional = Positional::Nth, .nth = {1}},
        {.names = {"rabbitmqctl"}, .windows = true, .subcommand = {"change_password"}, .positional = Positional::Nth,
         .nth = {1}},
        {.names = {"rabbitmqctl"}, .windows = true, .subcommand = {"authenticate_user"}, .positional = Positional::Nth,
         .nth = {1}},
        {.names = {"rabbitmqadmin"}, .options = {separate("-p")}},
        {.names = {"mosquitto_pub", "mosquitto_sub", "mosquitto_rr"}, .options = {separate("-P")}},
        // Cloud command-line logins: az, oc, cf, ibmcloud (bx) login -p
        // password; cf auth USER PASSWORD; doctl auth init -t token;
        // vault login TOKEN; aws configure set NAME VALUE.
        {.names = {"az", "oc", "cf", "ibmcloud", "bx"}, .subcommand = {"login"}, .options = {both("-p")}},
        {.names = {"cf"}, .subcommand = {"auth"}, .positional = Positional::Nth, .nth = {1}},
        {.names = {"doctl"}, .subcommand = {"init"}, .options = {separate("-t")}},
        {.names = {"vault"}, .subcommand = {"login"}, .positional = Positional::Nth, .nth = {0}, .pairs_option = "method"},
        {.names = {"aws"}, .subcommand = {"configure"}, .positional = Positional::ConfigureSet},
        // Oracle's clients: logons user/password[@db] as the first argument
        // (rman: after target, catalog or auxiliary), also userid=; the
        // values of SQL*Plus's -C, -M and -R come before the logon.
        {.names = {"sqlplus", "sql", "sqlldr", "exp", "imp", "expdp", "impdp", "rman", "dgmgrl"},
         .windows = true,
         .options = all(Form::Value, {"-C", "-M", "-R"}),
         .positional = Positional::Logon},
        // Certificate and key tools: keytool -storepass, -keypass and the
        // like; openssl enc -k password; ssh-keygen -N and -P passphrases;
        // certutil -p password; signtool /p password; pvk2pfx /pi and /po.
        {.names = {"keytool"}, .windows = true,
         .options = all(Form::Separate, {"-storepass", "-keypass", "-srcstorepass", "-deststorepass", "-srckeypass",
                                   "-destkeypass", "-new"})},
        {.names = {"openssl"}, .options = {separate("-k")}},
        {.names = {"ssh-keygen"}, .options = {both("-N"), both("-P")}},
        {.names = {"certutil"}, .windows = true, .options = all(Form::Separate, {"-p", "/p"})},
        {.names = {"signtool"}, .windows = true, .options = all(Form::Separate, {"/p", "-p"})},
        {.names = {"pvk2pfx"}, .windows = true, .options = all(Form::Separate, {"/pi", "/po", "-pi", "-po"})},
        // The registry: reg add /v NAME /d DATA.
        {.names = {"reg"}, .windows = true, .subcommand = {"add"}, .positional = Positional::RegistryData},
        // Archive tools: 7-Zip -p glued to the password (-p alone asks);
        // RAR -p and -hp (headers too) glued; Info-ZIP zip and unzip -P
        // password; WinZip's command line -s glued; ARJ -g glued.
        {.names = {"7z", "7za", "7zr", "7zz", "7zg"}, .windows = true, .options = {glued("-p")}},
        {.names = {"rar", "unrar", "winrar"}, .windows = true, .options = {glued("-p"), glued("-hp")}},
        {.names = {"zip", "unzip", "zipcloak"}, .options = {separate("-P")}},
        {.names = {"wzzip", "wzunzip"}, .windows = true, .options = {glued("-s")}},
        {.names = {"arj", "arj32"}, .windows = true, .options = {glued("-g")}},
        // SNMP tools: -A the authentication and -X the privacy pass
        // phrase, -c the community; -3m, -3M, -3x and -3X their keys;
        // snmpusm passwd OLD NEW changes a pass phrase.
        {.names = {"snmpwalk", "snmpbulkwalk", "snmpget", "snmpgetnext", "snmpbulkget", "snmpset", "snmptrap",
                   "snmpinform", "snmptable", "snmpdelta", "snmpstatus", "snmptest", "snmpdf", "snmpnetstat", "snmpusm",
                   "snmpvacm", "net-snmp-create-v3-user"},
         .options = {both("-A"), both("-X"), both("-c"), separate("-3m"), separate("-3M"), separate("-3x"),
                     separate("-3X")}},
        {.names = {"snmpusm"}, .subcommand = {"passwd"}, .positional = Positional::Nth, .nth = {0, 1}},
        // File-transfer clients: lftp -u user,password (also its script's
        // open -u); the NcFTP tools -p password.
        {.names = {"lftp", "open"}, .options = {user_comma("-u")}},
        {.names = {"ncftp", "ncftpput", "ncftpget", "ncftpls", "ncftpbatch"}, .options = {separate("-p")}},
        // Build servers' command-line clients: the automation server's
        // jenkins-cli -auth user:token.
        {.names = {"jenkins-cli"}, .windows = true, .options = {user_secret("-auth")}},
        // Commands that set a variable: NAME VALUE, VALUE hidden when NAME
        // is a password name (setx also reaches another system with /p).
        {.names = {"setx"}, .windows = true,
         .options = {separate("/p"), separate("-p"), value("/s"), value("/u"), value("/k"), value("/f"), value("/a"),
                     value("/r"), value("/d")},
         .positional = Positional::NameValue},
        {.names = {"setenv"}, .positional = Positional::NameValue},
        {.names = {"launchctl"}, .subcommand = {"setenv"}, .positional = Positional::NameValue},
        {.names = {"set"}, .positional = Positional::NameValue},
        {.names = {"set-variable", "new-variable", "sv", "nv", "set-item", "si"}, .windows = true,
         .positional = Positional::NameValue},
        // Settings directives that set a variable the same way: a
        // Dockerfile's ENV NAME VALUE, Apache's SetEnv, nginx's
        // fastcgi_param, uwsgi_param and scgi_param.
        {.names = {"ENV", "SetEnv", "fastcgi_param", "uwsgi_param", "scgi_param"}, .positional = Positional::NameValue},
    };
}

}  // namespace

const std::vector<Tool>& password_tools() {
    static const std::vector<Tool> table = build_table();
    return table;
}

}  // namespace tw::redaction
