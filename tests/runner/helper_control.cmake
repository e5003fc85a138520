# The runner's helper control: reply parse, request texts and refusals without a helper; then
# the real helper service, its pipe and the runner's own fallback on a simulated machine.
zv_add_test(runner_helper_commands_tests SOURCES helper_commands_test.cpp
  LIBS zavro_runner LABELS unit)

zv_add_test(runner_helper_control_tests
  SOURCES helper_control_test.cpp
  LIBS zavro_runner helper_program
  LABELS integration
  TIMEOUT 300)
zv_add_built_dependencies(runner_helper_control_tests zavro_vpn_helper zv_wintun_stub zv_xray_stub
  zv_stub_netsh zv_stub_powershell helper_pipe_test_server)
