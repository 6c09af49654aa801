# End-to-end test of the real window (label "e2e"): Xvfb, WebKitWebDriver and
# the tarvelo program, driven from node:test.
if(TARGET tarvelo)
  find_program(KS_NODE node)
  if(KS_NODE)
    add_test(NAME e2e.window
             COMMAND ${KS_NODE} --test --test-concurrency=1 ${CMAKE_CURRENT_SOURCE_DIR}/e2e/app.test.mjs)
    set_tests_properties(e2e.window PROPERTIES LABELS e2e TIMEOUT 120
                         ENVIRONMENT "KS_BUILD_DIR=${CMAKE_BINARY_DIR}")
  endif()
endif()

# The page in the real window: panes, scrolling, languages and themes.
if(TARGET tarvelo AND KS_NODE)
  add_test(NAME e2e.ui
           COMMAND ${KS_NODE} --test --test-concurrency=1 ${CMAKE_CURRENT_SOURCE_DIR}/e2e/ui.test.mjs)
  set_tests_properties(e2e.ui PROPERTIES LABELS e2e TIMEOUT 240
                       ENVIRONMENT "KS_BUILD_DIR=${CMAKE_BINARY_DIR}")
endif()

# Keys in the real window: key rows, disabled actions, the command line, the native menu.
if(TARGET tarvelo AND KS_NODE)
  add_test(NAME e2e.keys
           COMMAND ${KS_NODE} --test --test-concurrency=1 ${CMAKE_CURRENT_SOURCE_DIR}/e2e/keys.test.mjs)
  set_tests_properties(e2e.keys PROPERTIES LABELS e2e TIMEOUT 180 ENVIRONMENT "KS_BUILD_DIR=${CMAKE_BINARY_DIR}")
endif()

# File work in the real window: copy with a conflict, make folder, view.
if(TARGET tarvelo AND KS_NODE)
  add_test(NAME e2e.files
           COMMAND ${KS_NODE} --test --test-concurrency=1 ${CMAKE_CURRENT_SOURCE_DIR}/e2e/files.test.mjs)
  set_tests_properties(e2e.files PROPERTIES LABELS e2e TIMEOUT 120 ENVIRONMENT "KS_BUILD_DIR=${CMAKE_BINARY_DIR}")
endif()

# Settings in the real window: the dialog, the twenty icon sets, appearance,
# interface size, language, restart and the window's icon.
if(TARGET tarvelo AND KS_NODE)
  add_test(NAME e2e.settings
           COMMAND ${KS_NODE} --test --test-concurrency=1 ${CMAKE_CURRENT_SOURCE_DIR}/e2e/settings.test.mjs)
  set_tests_properties(e2e.settings PROPERTIES LABELS e2e TIMEOUT 240 ENVIRONMENT "KS_BUILD_DIR=${CMAKE_BINARY_DIR}")
endif()

# The page's dialogs in the real window: folder access, find files, help, about.
if(TARGET tarvelo AND KS_NODE)
  add_test(NAME e2e.dialogs
           COMMAND ${KS_NODE} --test --test-concurrency=1 ${CMAKE_CURRENT_SOURCE_DIR}/e2e/dialogs.test.mjs)
  set_tests_properties(e2e.dialogs PROPERTIES LABELS e2e TIMEOUT 180 ENVIRONMENT "KS_BUILD_DIR=${CMAKE_BINARY_DIR}")
endif()

# Connect to server in the real window over a private session bus and gvfs.
if(TARGET tarvelo AND KS_NODE)
  add_test(NAME e2e.connect
           COMMAND ${KS_NODE} --test --test-concurrency=1 ${CMAKE_CURRENT_SOURCE_DIR}/e2e/connect.test.mjs)
  set_tests_properties(e2e.connect PROPERTIES LABELS e2e TIMEOUT 120 ENVIRONMENT "KS_BUILD_DIR=${CMAKE_BINARY_DIR}")
endif()

# Going places in the real window: palette, hotlist and drive menus, hotlist sheet.
if(TARGET tarvelo AND KS_NODE)
  add_test(NAME e2e.places
           COMMAND ${KS_NODE} --test --test-concurrency=1 ${CMAKE_CURRENT_SOURCE_DIR}/e2e/places.test.mjs)
  set_tests_properties(e2e.places PROPERTIES LABELS e2e TIMEOUT 180 ENVIRONMENT "KS_BUILD_DIR=${CMAKE_BINARY_DIR}")
endif()

# The window's chrome: title buttons over the strip, the context menu, the tab strip, the viewer's find box.
if(TARGET tarvelo AND KS_NODE)
  add_test(NAME e2e.chrome
           COMMAND ${KS_NODE} --test --test-concurrency=1 ${CMAKE_CURRENT_SOURCE_DIR}/e2e/chrome.test.mjs)
  set_tests_properties(e2e.chrome PROPERTIES LABELS e2e TIMEOUT 120 ENVIRONMENT "KS_BUILD_DIR=${CMAKE_BINARY_DIR}")
endif()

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
if(TARGET tarvelo AND KS_NODE)
  add_test(NAME e2e.clipboard
           COMMAND ${KS_NODE} --test --test-concurrency=1 ${CMAKE_CURRENT_SOURCE_DIR}/e2e/clipboard.test.mjs)
  set_tests_properties(e2e.clipboard PROPERTIES LABELS e2e TIMEOUT 120 ENVIRONMENT "KS_BUILD_DIR=${CMAKE_BINARY_DIR}")
endif()

# The viewer in the real window: hex dump, PNG, find.
if(TARGET tarvelo AND KS_NODE)
  add_test(NAME e2e.viewer
           COMMAND ${KS_NODE} --test --test-concurrency=1 ${CMAKE_CURRENT_SOURCE_DIR}/e2e/viewer.test.mjs)
  set_tests_properties(e2e.viewer PROPERTIES LABELS e2e TIMEOUT 120 ENVIRONMENT "KS_BUILD_DIR=${CMAKE_BINARY_DIR}")
endif()

# PDF files in the viewer's sandboxed frame, in the real window.
if(TARGET tarvelo AND KS_NODE)
  add_test(NAME e2e.pdf
           COMMAND ${KS_NODE} --test --test-concurrency=1 ${CMAKE_CURRENT_SOURCE_DIR}/e2e/pdf.test.mjs)
  set_tests_properties(e2e.pdf PROPERTIES LABELS e2e TIMEOUT 180 ENVIRONMENT "KS_BUILD_DIR=${CMAKE_BINARY_DIR}")
endif()

# The window's smoke tests as a Wayland client of a private Weston: drawn,
# keys, F5, the clipboard with wl-copy/wl-paste, the move by the title strip.
if(TARGET tarvelo AND KS_NODE)
  add_test(NAME e2e.wayland
           COMMAND ${KS_NODE} --test --test-concurrency=1 ${CMAKE_CURRENT_SOURCE_DIR}/e2e/wayland.test.mjs)
  set_tests_properties(e2e.wayland PROPERTIES LABELS e2e TIMEOUT 180 ENVIRONMENT "KS_BUILD_DIR=${CMAKE_BINARY_DIR}")
endif()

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
  add_test(NAME network_shares COMMAND network_shares_tests)
  set_tests_properties(network_shares PROPERTIES TIMEOUT 180 RUN_SERIAL TRUE)
endif()

# Network shares in the real window against the loopback servers.
if(TARGET tarvelo AND KS_NODE)
  add_test(NAME e2e.shares
           COMMAND ${KS_NODE} --test --test-concurrency=1 ${CMAKE_CURRENT_SOURCE_DIR}/e2e/shares.test.mjs)
  set_tests_properties(e2e.shares PROPERTIES LABELS e2e TIMEOUT 180 RUN_SERIAL TRUE
                       ENVIRONMENT "KS_BUILD_DIR=${CMAKE_BINARY_DIR}")
endif()
