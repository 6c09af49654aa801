# End-to-end tests of the real window (label "e2e"): Xvfb, WebKitWebDriver and
# the tarvelo program, driven from node:test.
find_program(KS_NODE node)

# One end-to-end file, run with the build folder in KS_BUILD_DIR; further
# arguments are more test properties. Nothing without the program or node.
function(ks_e2e_test name file timeout)
  if(NOT (TARGET tarvelo AND KS_NODE))
    return()
  endif()
  add_test(NAME e2e.${name}
           COMMAND ${KS_NODE} --test --test-concurrency=1 ${CMAKE_CURRENT_SOURCE_DIR}/e2e/${file})
  set_tests_properties(e2e.${name} PROPERTIES LABELS e2e TIMEOUT ${timeout}
                       ENVIRONMENT "KS_BUILD_DIR=${CMAKE_BINARY_DIR}" ${ARGN})
endfunction()

ks_e2e_test(window app.test.mjs 120)

# The page in the real window: panes, scrolling, languages and themes.
ks_e2e_test(ui ui.test.mjs 240)

# Keys in the real window: key rows, disabled actions, the command line, the native menu.
ks_e2e_test(keys keys.test.mjs 180)

# File work in the real window: copy with a conflict, make folder, view.
ks_e2e_test(files files.test.mjs 120)

# Quick search on a French keyboard layout, with real X keys.
ks_e2e_test(layout layout.test.mjs 120)

# Rows whose names look alike (not UTF-8): F3 and F8 on the second of two.
ks_e2e_test(lookalike lookalike.test.mjs 120)

# Cursor keys while another program keeps writing into the shown folder.
ks_e2e_test(relisting relisting.test.mjs 120)

# Names as the window shows them: every space, and readable in a narrow window.
ks_e2e_test(names names.test.mjs 120)

# Settings in the real window: the dialog, the twenty icon sets, appearance,
# interface size, language, restart and the window's icon.
ks_e2e_test(settings settings.test.mjs 240)

# The page's dialogs in the real window: folder access, find files, help, about.
ks_e2e_test(dialogs dialogs.test.mjs 180)

# Connect to server in the real window over a private session bus and gvfs.
ks_e2e_test(connect connect.test.mjs 120)

# Going places in the real window: palette, hotlist and drive menus, hotlist sheet.
ks_e2e_test(places places.test.mjs 180)

# The window's chrome: title buttons over the strip, the context menu, the tab strip, the viewer's find box.
ks_e2e_test(chrome chrome.test.mjs 120)

# The window by real X pointer and keys: first clicks on the other pane, the
# keys back after every popup, the command output box, conflict names, free space.
ks_e2e_test(desktop desktop.test.mjs 300)

# Rows dragged between the panes with the real X pointer: a row and a
# selection each way, a drop onto the own pane, no trail of the drag icon;
# a row dragged out of one program into a second one.
ks_e2e_test(dragdrop dragdrop.test.mjs 240)

# Every dialog in each of the nine languages, at two window sizes: nothing
# sticks out of its dialog or is cut off; and at scale 2.
ks_e2e_test(fit fit.test.mjs 900)

# The title strip with real X events: menus, title and buttons in one row,
# light and dark, menus by click and accelerator, collapsed at a narrow
# width, the move by the strip.
ks_e2e_test(strip strip.test.mjs 180)

# `make install` into a temporary DESTDIR: the files, desktop-file-validate,
# the folder default, and `make uninstall`.
if(TARGET tarvelo)
  add_test(NAME install.destdir
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/install_test.sh ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
  set_tests_properties(install.destdir PROPERTIES TIMEOUT 60 RUN_SERIAL TRUE)
endif()

# Transfer faults in the real window. Where the tests may make mount
# namespaces (root), the file runs in one of its own so it can mount a small
# tmpfs that only it and the program it starts see.
if(TARGET tarvelo AND KS_NODE)
  add_test(NAME e2e.faults
           COMMAND sh -c "if unshare --mount --propagation private true 2>/dev/null; then export KS_PRIVATE_MOUNTS=1; exec unshare --mount --propagation private \"$0\" --test --test-concurrency=1 \"$1\"; fi; exec \"$0\" --test --test-concurrency=1 \"$1\""
                   ${KS_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/faults.test.mjs)
  set_tests_properties(e2e.faults PROPERTIES LABELS e2e TIMEOUT 420 ENVIRONMENT "KS_BUILD_DIR=${CMAKE_BINARY_DIR}")
endif()

# The file clipboard with a second X program (xclip), both ways.
ks_e2e_test(clipboard clipboard.test.mjs 120)

# The viewer in the real window: hex dump, PNG, find.
ks_e2e_test(viewer viewer.test.mjs 120)

# PDF files in the viewer's sandboxed frame, in the real window.
ks_e2e_test(pdf pdf.test.mjs 180)

# The window's smoke tests as a Wayland client of a private Weston: drawn,
# keys, F5, the clipboard with wl-copy/wl-paste, the move by the title strip.
ks_e2e_test(wayland wayland.test.mjs 180)

# Network shares against real servers the test starts on loopback (smbd,
# gvfs, avahi; tests/support/share_servers). One process, so the servers
# start once; tests whose server cannot run say why and skip.
if(TARGET ks_app)
  file(GLOB ks_support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp)
  add_executable(network_shares_tests ${CMAKE_CURRENT_SOURCE_DIR}/app/network_shares.cpp ${ks_support})
  target_include_directories(network_shares_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(network_shares_tests PRIVATE
                             KS_SHARE_SERVERS="${CMAKE_CURRENT_SOURCE_DIR}/support/share_servers")
  target_link_libraries(network_shares_tests PRIVATE ks_app GTest::gtest)
  # The servers' port is fixed: each run gets a loopback of its own, so two
  # runs on one machine (other worktrees, other builds) do not meet there.
  add_test(NAME network_shares COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/support/own_loopback
                                       $<TARGET_FILE:network_shares_tests>)
  set_tests_properties(network_shares PROPERTIES TIMEOUT 180 RUN_SERIAL TRUE)
endif()

# Network shares in the real window against the loopback servers, on a
# loopback of its own as above.
if(TARGET tarvelo AND KS_NODE)
  add_test(NAME e2e.shares
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/support/own_loopback ${KS_NODE} --test --test-concurrency=1
                   ${CMAKE_CURRENT_SOURCE_DIR}/e2e/shares.test.mjs)
  set_tests_properties(e2e.shares PROPERTIES LABELS e2e TIMEOUT 180 RUN_SERIAL TRUE
                       ENVIRONMENT "KS_BUILD_DIR=${CMAKE_BINARY_DIR}")
endif()

# The format and layer checks of scripts/check: each passes on a clean fixture
# tree and fails, naming the fault, on one deliberate violation.
add_test(NAME check.violations
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/check/check_test.sh ${CMAKE_SOURCE_DIR})
set_tests_properties(check.violations PROPERTIES TIMEOUT 120)
