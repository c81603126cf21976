# Test files left out of the Windows build, relative to tests/, each with
# what keeps it POSIX-only.
set(TARNWICK_POSIX_ONLY_TESTS
  # Real peers that are Linux programs: rsyslog, the Python SMTP server,
  # headless chromium.
  forward/rsyslog_collector.cpp
  forward/syslog_rsyslog_test.cpp
  notification/email/aiosmtpd_server.cpp
  notification/email/test_email_test.cpp
  notification/email/email_delivery_test.cpp
  notification/email/email_notifier_test.cpp
  browser/headless_chromium.cpp
  browser/headless_chromium_test.cpp
  report/incident_html_test.cpp
  cli/query/session_report_test.cpp
  cli/notify_end_to_end_test.cpp
  # The stand-in Windows host (a POSIX program as sc.exe, reg.exe and
  # net.exe); on Windows cli/service_manager_windows_test.cpp runs the same
  # commands against the real service manager and registry.
  fake_windows_host.cpp
  platform/service/service_control_test.cpp
  cli/windows_commands_test.cpp
  cli/startup_command_test.cpp
  cli/service_install_test.cpp
  # Its process starts are checked with posix_spawn and its full-disk case
  # needs a tmpfs mount.
  cli/run_audit_sources_test.cpp
)
