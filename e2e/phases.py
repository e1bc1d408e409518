# SPDX-License-Identifier: GPL-2.0-or-later
"""The phases e2e/run goes through, in order. Each is one Kodi start; see harness/phase.py."""
from checks import (addon, addresses, buttons, connection, guide, heavy, livetv, playback, pvr, recordings,
                    repository, settings, tuners)
from harness.phase import Phase

PHASES = [
    Phase(
        name="loads",
        description="fresh profile, no server address: the add-on loads, persists a device id and waits "
                    "for an address",
        settings=None,
        checks=[addon.enabled, addon.created, settings.device_id_persisted, addon.no_modal_dialog,
                addon.connecting_without_address],
        after_quit=[addon.no_error_lines],
    ),
    Phase(
        name="restart",
        description="Kodi restarted on the same profile: the add-on loads again with its stored settings",
        fresh_profile=False,
        checks=[addon.created, settings.device_id_kept],
        after_quit=[addon.no_error_lines],
    ),
    Phase(
        name="livetv",
        description="signed in to the fake server with a reference playlist: channels, groups and guide in "
                    "Kodi; the server stops and comes back",
        server={"scenario": livetv.SCENARIO},
        settings={**livetv.SIGNED_IN, **livetv.PLAYLIST_SETTINGS},
        prepare=[livetv.write_reference_playlist],
        checks=[addresses.one_channel_load_at_start, pvr.client_capabilities,
                livetv.channels_with_numbers, livetv.groups_with_members,
                livetv.guide_entries, connection.connected, connection.no_errors_while_up,
                connection.unreachable_when_stopped, connection.channels_back_after_restart],
    ),
    Phase(
        name="first-use",
        description="a new user who has typed the server address and not signed in yet presses \"Test "
                    "connection\": the server's name and version are shown",
        server={"scenario": livetv.SCENARIO},
        settings={"jellyfinServerAddress": "{server}", "connectioncheckinterval": 5,
                  "connectionchecktimeout": 2},
        checks=[buttons.test_connection_names_the_server],
        after_quit=[addon.no_error_lines],
    ),
    Phase(
        name="base-path",
        description="a server behind a reverse proxy at /jellyfin (the server's \"Base URL\" option), the "
                    "address typed with that path: channels, guide, live playback direct and transcoded work",
        server={"scenario": playback.SCENARIO, "base_path": "/jellyfin"},
        settings=livetv.SIGNED_IN,
        prepare=[playback.enable_adaptive],
        checks=[playback.direct_play, playback.transcode_under_base_path, livetv.guide_entries,
                addresses.requests_under_base_path],
        after_quit=[addon.no_error_lines],
    ),
    Phase(
        name="expired-token",
        description="the server no longer accepts the stored token: one notification, however often the "
                    "sign-in fails",
        server={"scenario": livetv.SCENARIO},
        settings=livetv.SIGNED_IN,
        prepare=[connection.revoke_token],
        checks=[connection.auth_failure_notified, connection.auth_failure_notified_once],
    ),
    Phase(
        name="playback",
        description="channels play in real time through PlaybackInfo direct play, a transcoding answer "
                    "with inputstream.adaptive and a reference playlist URL; a past guide entry plays "
                    "through catch-up with inputstream.ffmpegdirect; zapping closes the live streams "
                    "and the server hears what plays; a recording keeps its resume position",
        server={"scenario": playback.SCENARIO},
        settings=playback.SETTINGS,
        prepare=[playback.prepare, playback.enable_adaptive],
        checks=[playback.direct_play, playback.adaptive_transcode,
                playback.transcode_through_ffmpegdirect_on_10_10, playback.playlist_direct,
                playback.catchup_guide_entry, playback.zapping_and_stop,
                playback.recording_resume_position, playback.stream_requests_carry_the_token_in_headers],
        after_quit=[addon.no_error_lines],
    ),
    Phase(
        name="tuners",
        description="a server that shares a channel's open stream and counts its consumers: the same channel "
                    "played twice and stopped, channel switches with a slow server, the add-on disabled while "
                    "a channel plays: no stream stays held",
        server={"scenario": playback.SCENARIO},
        settings=playback.SETTINGS,
        prepare=[playback.prepare, playback.enable_adaptive],
        checks=[tuners.same_channel_twice_then_stop, tuners.switch_requests_with_slow_server,
                tuners.disable_while_playing],
    ),
    Phase(
        name="recordings",
        description="signed in to the fake server with recordings: the list with a series folder and a "
                    "running recording, both playing, a timer set from the guide and deleted, a recording "
                    "watched on the server, a recording finishing while Kodi runs tied to its guide entry",
        server={"scenario": recordings.SCENARIO},
        settings=recordings.SETTINGS,
        prepare=[playback.enable_adaptive],
        checks=[recordings.recordings_listed, recordings.in_progress_flagged,
                recordings.finished_plays, recordings.running_plays, recordings.timer_added,
                recordings.timer_deleted, recordings.watched_on_server, recordings.finished_linked,
                playback.stream_requests_carry_the_token_in_headers],
        after_quit=[addon.no_error_lines],
    ),
    Phase(
        name="guide-large",
        description=f"{guide.CHANNELS} channels of {guide.PROGRAMMES_PER_CHANNEL} programmes each from a "
                    "slow server: the whole guide in batches, timed from Kodi's launch",
        server={"scenario": guide.SCENARIO, "start_timeout": 120},
        settings=guide.SETTINGS,
        prepare=[guide.slow_server],
        checks=[guide.whole_guide_fetched, guide.kodi_shows_the_guide],
        after_quit=[addon.no_error_lines],
    ),
    Phase(
        name="heavy-answers",
        description=f"a recording list of {heavy.RECORDINGS_SERVED:,} items and a reference playlist of "
                    f"{heavy.PLAYLIST_ENTRIES:,} entries after a {heavy.PLAYLIST_GROUPS:,}-group #EXTGRP line, "
                    "loaded by a restart of the add-on: Kodi stays up, shows the capped lists and grows by less "
                    f"than {heavy.MAX_GROWTH_MIB} MiB",
        server={"scenario": livetv.SCENARIO},
        settings=heavy.SETTINGS,
        prepare=[livetv.write_reference_playlist],
        checks=[livetv.groups_with_members, heavy.baseline, heavy.heavy_answers_served,
                heavy.capped_recordings_shown, heavy.channels_in_playlist_groups, heavy.memory_growth_bounded,
                heavy.kodi_alive],
        after_quit=[addon.no_error_lines],
    ),
    Phase(
        name="buttons",
        description="the settings dialog's buttons pressed through Kodi's input actions: test connection, "
                    "sign in (cancelled), restart the add-on, sign out",
        server={"scenario": livetv.SCENARIO},
        settings=livetv.SIGNED_IN,
        checks=[buttons.test_connection, buttons.sign_in_opens_its_dialog, buttons.restart,
                buttons.sign_out],
        after_quit=[addon.no_error_lines],
    ),
    Phase(
        name="repository",
        description="the add-on installed through Kodi: the repository add-on from its zip, then Nivra PVR "
                    "from the repository, which gives this Kodi release's build; it signs in and lists the "
                    "channels",
        server={"scenario": livetv.SCENARIO},
        settings=livetv.SIGNED_IN,
        addon_installed=False,
        repository=True,
        prepare=[repository.zip_in_a_file_source],
        checks=[repository.repository_from_zip, repository.addon_from_repository,
                repository.release_build_installed, repository.channels_listed],
        after_quit=[addon.no_error_lines],
    ),
    Phase(
        name="first-release",
        description="the release already out, 22.20.1, installed from its repository (a stand-in: this build "
                    "relabelled) with Kodi's default of installing add-on updates",
        server={"scenario": livetv.SCENARIO},
        settings=livetv.SIGNED_IN,
        addon_installed=False,
        repository=True,
        served_version="22.20.1",
        prepare=[repository.zip_in_a_file_source, repository.updates_installed_automatically],
        checks=[repository.repository_from_zip, repository.addon_from_repository, repository.served_release_installed],
    ),
    Phase(
        name="update",
        description="a day later the repository has this release: Kodi updates Nivra PVR to its own release "
                    "line's build, which lists the channels",
        server={"scenario": livetv.SCENARIO},
        fresh_profile=False,
        addon_installed=False,
        repository=True,
        prepare=[repository.installed_before_start, repository.a_day_since_the_last_repository_check],
        checks=[repository.updated_to_its_release_line, repository.release_build_installed,
                repository.channels_listed],
        after_quit=[addon.no_error_lines],
    ),
    Phase(
        name="upgrade-from",
        description="before the Kodi upgrade: Nivra PVR installed from the repository gives this Kodi's build",
        upgrade="from",
        server={"scenario": livetv.SCENARIO},
        settings=livetv.SIGNED_IN,
        addon_installed=False,
        repository=True,
        prepare=[repository.zip_in_a_file_source, repository.updates_installed_automatically],
        checks=[repository.repository_from_zip, repository.addon_from_repository,
                repository.release_build_installed, repository.channels_listed],
    ),
    Phase(
        name="upgrade-to",
        description="the same profile a day later in the upgraded Kodi, which cannot load the build of the Kodi "
                    "before: it installs the higher build of its own release line, which lists the channels",
        upgrade="to",
        server={"scenario": livetv.SCENARIO},
        fresh_profile=False,
        addon_installed=False,
        repository=True,
        prepare=[repository.installed_before_start, repository.a_day_since_the_last_repository_check],
        checks=[repository.load_failure_told_once, repository.updated_to_its_release_line,
                repository.enabled_again_after_the_load_failure, repository.release_build_installed,
                repository.channels_listed],
    ),
]
