# The peer tests take their case names from the expected log when they are
# discovered, after every link: a changed log must re-link them.
trellow_test_dir(peer peer_test.cpp)
if(TARGET peer_tests)
  set_property(TARGET peer_tests APPEND PROPERTY LINK_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/peer/expected_log.txt)
endif()
