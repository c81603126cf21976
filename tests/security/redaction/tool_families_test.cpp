// The families added to the table of well-known tools, each from its
// tools' own documentation: archive tools, SNMP tools, user
// administration of message brokers, directory, Kerberos and database
// servers' password-setting commands, file-transfer clients that take
// user,password, build-server clients and image-copy tools that take
// user:password credentials. Each family's ordinary commands stay.
#include <gtest/gtest.h>

#include <string>

#include "security/redaction/redaction_cases.hpp"

namespace tw::redaction_test::tool_families {
namespace {

class ToolFamiliesTable : public ::testing::TestWithParam<RedactionCase> {};
TEST_P(ToolFamiliesTable, RedactsAsTheToolsDocumentationSays) { expect_redacted_as_given(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Archives, ToolFamiliesTable,
    ::testing::Values(
        RedactionCase{"SevenZipGlued", R"(7z a -pZq1 -mhe=on backup.7z C:\data)", R"(7z a -p*** -mhe=on backup.7z C:\data)"},
        RedactionCase{"SevenZipByPath", R"("C:\Program Files\7-Zip\7z.exe" x -pZq2 -oC:\restore backup.7z)",
                      R"("C:\Program Files\7-Zip\7z.exe" x -p*** -oC:\restore backup.7z)"},
        RedactionCase{"RarHeaders", "rar a -hpZq3 backup.rar data && unrar x -pZq4 backup.rar",
                      "rar a -hp*** backup.rar data && unrar x -p*** backup.rar"},
        RedactionCase{"ZipSeparate", "zip -P Zq5 -r backup.zip data && unzip -P Zq6 backup.zip",
                      "zip -P *** -r backup.zip data && unzip -P *** backup.zip"},
        kept("ArchivesWithoutPasswords", "7za x backup.7z -p\n7z l backup.7z\nzip -r -9 b.zip data\nrar a -r b.rar data\n")),
    RowName());

INSTANTIATE_TEST_SUITE_P(
    Snmp, ToolFamiliesTable,
    ::testing::Values(
        RedactionCase{"Version3Passphrases", "snmpwalk -v3 -l authPriv -u monitor -a SHA -A Zq7 -x AES -X Zq8 10.0.0.1",
                      "snmpwalk -v3 -l authPriv -u monitor -a SHA -A *** -x AES -X *** 10.0.0.1"},
        RedactionCase{"Community", "snmpget -v2c -c Zq9 10.0.0.1 sysUpTime.0", "snmpget -v2c -c *** 10.0.0.1 sysUpTime.0"},
        RedactionCase{"MasterKeys", "snmpset -v3 -u admin -3m 0xZq10 -3x 0xZq11 host x i 1",
                      "snmpset -v3 -u admin -3m *** -3x *** host x i 1"},
        RedactionCase{"UsmPasswordChange", "snmpusm -v3 -u admin -A Zq12 10.0.0.1 passwd Zq13 Zq14 monitor",
                      "snmpusm -v3 -u admin -A *** 10.0.0.1 passwd *** *** monitor"},
        kept("SnmpWithoutSecrets", "snmpwalk -v3 -l noAuthNoPriv -u monitor 10.0.0.1\nsnmptranslate -On IF-MIB::ifTable\n")),
    RowName());

INSTANTIATE_TEST_SUITE_P(
    MessageBrokers, ToolFamiliesTable,
    ::testing::Values(
        RedactionCase{"AddUser", "rabbitmqctl add_user deploy Zq15", "rabbitmqctl add_user deploy ***"},
        RedactionCase{"ChangePassword", "rabbitmqctl.bat change_password deploy Zq16",
                      "rabbitmqctl.bat change_password deploy ***"},
        RedactionCase{"AuthenticateUser", "sudo rabbitmqctl authenticate_user deploy Zq17",
                      "sudo rabbitmqctl authenticate_user deploy ***"},
        RedactionCase{"ManagementClient", "rabbitmqadmin -u admin -p Zq18 list queues",
                      "rabbitmqadmin -u admin -p *** list queues"},
        RedactionCase{"MqttPasswordFile", "mosquitto_passwd -b /etc/mosquitto/passwd sensor Zq19",
                      "mosquitto_passwd -b /etc/mosquitto/passwd sensor ***"},
        RedactionCase{"MqttClient", "mosquitto_pub -h broker -u sensor -P Zq20 -t x -m 1",
                      "mosquitto_pub -h broker -u sensor -P *** -t x -m 1"},
        kept("BrokersWithoutPasswords", "rabbitmqctl list_users\nrabbitmqctl delete_user deploy\n"
                                        "rabbitmqadmin -P 15672 list queues\nmosquitto_passwd -D /etc/mosquitto/passwd sensor\n")),
    RowName());

INSTANTIATE_TEST_SUITE_P(
    DirectoryKerberosAndDatabaseServers, ToolFamiliesTable,
    ::testing::Values(
        RedactionCase{"DomainControllerTools", R"(dcdiag /s:dc01 /u:corp\admin /p:Zq50 /test:replications)",
                      R"(dcdiag /s:dc01 /u:corp\admin /p:*** /test:replications)"},
        RedactionCase{"Slappasswd", "slappasswd -h {SSHA} -s Zq21", "slappasswd -h {SSHA} -s ***"},
        RedactionCase{"Kadmin", "kadmin -p admin/admin -w Zq22 -q listprincs", "kadmin -p admin/admin -w *** -q listprincs"},
        RedactionCase{"KdcDatabase", "kdb5_util create -s -P Zq23", "kdb5_util create -s -P ***"},
        RedactionCase{"KadminQuery", R"(kadmin.local -q "addprinc -pw Zq24 bob")", R"(kadmin.local -q "addprinc -pw *** bob")"},
        RedactionCase{"SambaUserCreate", "samba-tool user create bob Zq25 --given-name=Bob",
                      "samba-tool user create bob *** --given-name=Bob"},
        RedactionCase{"SambaRpcPassword", "net rpc password bob Zq26 -U admin%Zq27 -S dc01",
                      "net rpc password bob *** -U admin%*** -S dc01"},
        RedactionCase{"IdentityServerInstall", "ipa-server-install -r CORP.EXAMPLE -p Zq28 -a Zq29 -U",
                      "ipa-server-install -r CORP.EXAMPLE -p *** -a *** -U"},
        RedactionCase{"IdentityClientInstall", "ipa-client-install --domain corp.example -w Zq30 -U",
                      "ipa-client-install --domain corp.example -w *** -U"},
        RedactionCase{"MysqladminPassword", "mysqladmin -u root -pZq31 password Zq32",
                      "mysqladmin -u root -p*** password ***"},
        RedactionCase{"GraphInitialPassword", "neo4j-admin dbms set-initial-password Zq33 && neo4j-admin set-initial-password Zq34",
                      "neo4j-admin dbms set-initial-password *** && neo4j-admin set-initial-password ***"},
        RedactionCase{"GraphShell", "cypher-shell -a bolt://g01 -u neo4j -p Zq35", "cypher-shell -a bolt://g01 -u neo4j -p ***"},
        RedactionCase{"CouchbaseCli", "couchbase-cli server-list -c cb01 -u admin -p Zq36",
                      "couchbase-cli server-list -c cb01 -u admin -p ***"},
        RedactionCase{"KeyValueStoreConfigSet", "redis-cli -h cache01 CONFIG SET requirepass Zq37",
                      "redis-cli -h cache01 CONFIG SET requirepass ***"},
        RedactionCase{"KeyValueStoreCommandTyped", "CONFIG SET requirepass \"Zq51\"\nconfig set requirepass Zq52\n",
                      "CONFIG SET requirepass \"***\"\nconfig set requirepass ***\n"},
        RedactionCase{"ColumnStoreClient", "vsql -U dbadmin -w Zq38 -h vdb01", "vsql -U dbadmin -w *** -h vdb01"},
        kept("ServersWithoutPasswords", "kadmin -p admin/admin -q listprincs\nsamba-tool user list\n"
                                        "mysqladmin -u root status\nredis-cli CONFIG SET maxmemory 2gb\n"
                                        "CONFIG SET maxmemory-policy allkeys-lru\n")),
    RowName());

INSTANTIATE_TEST_SUITE_P(
    FileTransfer, ToolFamiliesTable,
    ::testing::Values(
        RedactionCase{"LftpUserComma", "lftp -u deploy,Zq39 sftp://files.corp.example",
                      "lftp -u deploy,*** sftp://files.corp.example"},
        RedactionCase{"LftpScriptOpen", "open -u deploy,Zq40 ftp.corp.example\nmirror -R site /www\n",
                      "open -u deploy,*** ftp.corp.example\nmirror -R site /www\n"},
        RedactionCase{"Ncftp", "ncftpput -u deploy -p Zq41 ftp.corp.example /www site.tar",
                      "ncftpput -u deploy -p *** ftp.corp.example /www site.tar"},
        kept("TransfersWithoutPasswords", "lftp -u deploy sftp://files.corp\nps -u root,bob\nncftp ftp.corp\n")),
    RowName());

INSTANTIATE_TEST_SUITE_P(
    BuildServers, ToolFamiliesTable,
    ::testing::Values(
        RedactionCase{"JenkinsCli", "java -jar jenkins-cli.jar -s https://ci.corp/ -auth deploy:Zq42 build app",
                      "java -jar jenkins-cli.jar -s https://ci.corp/ -auth deploy:*** build app"},
        RedactionCase{"JenkinsCliByPath", R"(java.exe -jar C:\ci\jenkins-cli.jar -auth deploy:Zq43 safe-restart)",
                      R"(java.exe -jar C:\ci\jenkins-cli.jar -auth deploy:*** safe-restart)"},
        kept("JenkinsCliAuthFile", "java -jar jenkins-cli.jar -auth @/run/jenkins-auth who-am-i")),
    RowName());

INSTANTIATE_TEST_SUITE_P(
    ImageCopy, ToolFamiliesTable,
    ::testing::Values(
        RedactionCase{"SkopeoCopy", "skopeo copy --src-creds deploy:Zq44 --dest-creds ci:Zq45 docker://a/x docker://b/x",
                      "skopeo copy --src-creds deploy:*** --dest-creds ci:*** docker://a/x docker://b/x"},
        RedactionCase{"SkopeoEquals", "skopeo inspect --creds=deploy:Zq46 docker://reg/x",
                      "skopeo inspect --creds=deploy:*** docker://reg/x"},
        RedactionCase{"BuildahPush", "buildah push --creds ci:Zq47 app docker://reg/app",
                      "buildah push --creds ci:*** app docker://reg/app"},
        RedactionCase{"PodmanPull", "podman pull --creds ci:Zq48 reg/app", "podman pull --creds ci:*** reg/app"},
        RedactionCase{"CrictlPull", "crictl pull --creds ci:Zq49 reg/app", "crictl pull --creds ci:*** reg/app"},
        RedactionCase{"RegctlLogin", "regctl registry login reg.corp -u ci -p Zq50", "regctl registry login reg.corp -u ci -p ***"},
        kept("CopiesWithoutCredentials", "skopeo copy docker://a docker://b\nskopeo inspect --creds deploy docker://x\n"
                                         "regctl image digest -p linux/amd64 reg/a:1\n")),
    RowName());

}  // namespace
}  // namespace tw::redaction_test::tool_families
