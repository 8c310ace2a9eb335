# Message bubbles, the media viewer and the inline video players.
nimbo_add_test(tst_message_bubble tst_message_bubble.cpp media_samples.h)
nimbo_add_test(tst_media_viewer tst_media_viewer.cpp media_samples.h)
nimbo_add_test(tst_video_players tst_video_players.cpp media_samples.h)
