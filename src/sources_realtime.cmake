# The Socket.IO client and the services on top of it.
target_sources(nimbo_core PRIVATE
  core/socketio/backoff.cpp core/socketio/backoff.h
  core/socketio/client.cpp core/socketio/client.h
  core/socketio/logging.h
  core/socketio/packet.cpp core/socketio/packet.h
  core/socketio/transport.cpp core/socketio/transport.h
)
