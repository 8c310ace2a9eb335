# The Socket.IO client, the socket service and desktop notifications.
nimbo_add_test(tst_socketio_client tst_socketio_client.cpp TIMEOUT 120)
nimbo_add_test(tst_socket_service tst_socket_service.cpp TIMEOUT 120)
nimbo_add_test(tst_notifications tst_notifications.cpp TIMEOUT 60)
