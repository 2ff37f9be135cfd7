<?xml version='1.0' encoding='utf-8'?>
<TS version="2.1" language="de_DE">
<context>
    <name>QObject</name>
    <message>
        <source>Tallyrook</source>
        <translation>Tallyrook</translation>
    </message>
    <message>
        <source>Unable to execute more than one instance simultaneously!

You can use the '--ignorelock' command line option to force multiple instances.</source>
        <translation>Es kann nicht mehr als eine Instanz gleichzeitig ausgeführt werden!

Mit der Befehlszeilenoption '--ignorelock' können mehrere Instanzen erzwungen werden.</translation>
    </message>
    <message>
        <source>I couldn't detect any system tray on this system.</source>
        <translation>Auf diesem System wurde kein Infobereich gefunden.</translation>
    </message>
</context>
<context>
    <name>Window</name>
    <message>
        <source>Version</source>
        <translation>Version</translation>
    </message>
    <message>
        <source>Tallyrook</source>
        <translation>Tallyrook</translation>
    </message>
    <message>
        <source>Server version</source>
        <translation>Serverversion</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Fehler</translation>
    </message>
    <message>
        <source>Failed to connect to the service! Please check that it is up and running!

Exception message:</source>
        <translation>Verbindung zum Dienst fehlgeschlagen! Bitte prüfen Sie, ob er läuft!

Fehlermeldung:</translation>
    </message>
    <message>
        <source>Waiting for its base package</source>
        <translation>Wartet auf sein Basispaket</translation>
    </message>
    <message>
        <source>The service downloads this package once its base package has been installed.</source>
        <translation>Der Dienst lädt dieses Paket herunter, sobald sein Basispaket installiert ist.</translation>
    </message>
    <message>
        <source>Waiting for the service&apos;s answer about the package %1...</source>
        <translation>Warte auf die Antwort des Dienstes zum Paket %1...</translation>
    </message>
    <message>
        <source>Waiting for the service to start the download of %1...</source>
        <translation>Warte darauf, dass der Dienst den Download von %1 startet...</translation>
    </message>
    <message>
        <source>Failed to connect to the service: permission denied. Your user must be a member of the group &apos;%1&apos; to use the service (log in again after being added).

Exception message:</source>
        <translation>Verbindung zum Dienst fehlgeschlagen: Zugriff verweigert. Ihr Benutzer muss Mitglied der Gruppe &apos;%1&apos; sein, um den Dienst zu nutzen (nach der Aufnahme bitte neu anmelden).

Fehlermeldung:</translation>
    </message>
    <message>
        <source>Disconnected</source>
        <translation>Getrennt</translation>
    </message>
    <message>
        <source>Connected (uploading)</source>
        <translation>Verbunden (Upload)</translation>
    </message>
    <message>
        <source>Connected (downloading)</source>
        <translation>Verbunden (Download)</translation>
    </message>
    <message>
        <source>Connected (idle)</source>
        <translation>Verbunden (untätig)</translation>
    </message>
    <message>
        <source>Connected</source>
        <translation>Verbunden</translation>
    </message>
    <message>
        <source>Enter package UID</source>
        <translation>Paket-UID eingeben</translation>
    </message>
    <message>
        <source>Package UID:</source>
        <translation>Paket-UID:</translation>
    </message>
    <message>
        <source>Invalid UID</source>
        <translation>Ungültige UID</translation>
    </message>
    <message>
        <source>The specified UID has an invalid format.</source>
        <translation>Die angegebene UID hat ein ungültiges Format.</translation>
    </message>
    <message>
        <source>Failed to query the package!

Exception message:</source>
        <translation>Abfrage des Pakets fehlgeschlagen!

Fehlermeldung:</translation>
    </message>
    <message>
        <source>Question</source>
        <translation>Frage</translation>
    </message>
    <message>
        <source>This package is already in your download list, do you want to restart/resume the transfer?</source>
        <translation>Dieses Paket ist bereits in Ihrer Downloadliste. Möchten Sie die Übertragung neu starten bzw. fortsetzen?</translation>
    </message>
    <message>
        <source>Failed to download the package!

Exception message:</source>
        <translation>Download des Pakets fehlgeschlagen!

Fehlermeldung:</translation>
    </message>
    <message>
        <source>Failed to upload the package!

Exception message:</source>
        <translation>Upload des Pakets fehlgeschlagen!

Fehlermeldung:</translation>
    </message>
    <message>
        <source>Failed to refresh the package folder!

Exception message:</source>
        <translation>Aktualisieren des Paketordners fehlgeschlagen!

Fehlermeldung:</translation>
    </message>
    <message>
        <source>Failed to refresh the server's configuration!

Exception message:</source>
        <translation>Neuladen der Serverkonfiguration fehlgeschlagen!

Fehlermeldung:</translation>
    </message>
    <message>
        <source>Failed to pause the transfer!

Exception message:</source>
        <translation>Anhalten der Übertragung fehlgeschlagen!

Fehlermeldung:</translation>
    </message>
    <message>
        <source>Failed to resume the transfer!

Exception message:</source>
        <translation>Fortsetzen der Übertragung fehlgeschlagen!

Fehlermeldung:</translation>
    </message>
    <message>
        <source>Failed to pause all transfers!

Exception message:</source>
        <translation>Anhalten aller Übertragungen fehlgeschlagen!

Fehlermeldung:</translation>
    </message>
    <message>
        <source>Failed to resume all transfers!

Exception message:</source>
        <translation>Fortsetzen aller Übertragungen fehlgeschlagen!

Fehlermeldung:</translation>
    </message>
    <message>
        <source>Really cancel?</source>
        <translation>Wirklich abbrechen?</translation>
    </message>
    <message>
        <source>Do you really want to cancel this transfer?</source>
        <translation>Möchten Sie diese Übertragung wirklich abbrechen?</translation>
    </message>
    <message>
        <source>Failed to cancel the transfer!

Exception message:</source>
        <translation>Abbrechen der Übertragung fehlgeschlagen!

Fehlermeldung:</translation>
    </message>
    <message>
        <source>Failed to query the server's version!

Exception message:</source>
        <translation>Abfrage der Serverversion fehlgeschlagen!

Fehlermeldung:</translation>
    </message>
    <message>
        <source>Type</source>
        <translation>Art</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>Größe</translation>
    </message>
    <message>
        <source>Progress [%]</source>
        <translation>Fortschritt [%]</translation>
    </message>
    <message>
        <source>State</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>Pause/Resume</source>
        <translation>Anhalten/Fortsetzen</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Upload</source>
        <translation>Upload</translation>
    </message>
    <message>
        <source>Download</source>
        <translation>Download</translation>
    </message>
    <message>
        <source>Download finished</source>
        <translation>Download beendet</translation>
    </message>
    <message>
        <source>Upload finished</source>
        <translation>Upload beendet</translation>
    </message>
    <message>
        <source>Really remove?</source>
        <translation>Wirklich entfernen?</translation>
    </message>
    <message>
        <source>Do you really want to remove this transfer from the list?</source>
        <translation>Möchten Sie diese Übertragung wirklich aus der Liste entfernen?</translation>
    </message>
    <message>
        <source>Querying</source>
        <translation>Abfrage</translation>
    </message>
    <message>
        <source>Allocating</source>
        <translation>Reservierung</translation>
    </message>
    <message>
        <source>Downloading</source>
        <translation>Download läuft</translation>
    </message>
    <message>
        <source>Paused</source>
        <translation>Angehalten</translation>
    </message>
    <message>
        <source>Extracting</source>
        <translation>Entpacken</translation>
    </message>
    <message>
        <source>Verifying</source>
        <translation>Prüfung</translation>
    </message>
    <message>
        <source>Moving</source>
        <translation>Verschieben</translation>
    </message>
    <message>
        <source>Finished</source>
        <translation>Fertig</translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation>Unbekannt</translation>
    </message>
    <message>
        <source>Deploying</source>
        <translation>Bereitstellung</translation>
    </message>
    <message>
        <source>Checking remote server</source>
        <translation>Prüfung des entfernten Servers</translation>
    </message>
    <message>
        <source>Uploading</source>
        <translation>Upload läuft</translation>
    </message>
    <message>
        <source>Cancelling</source>
        <translation>Abbruch</translation>
    </message>
    <message>
        <source>Renaming</source>
        <translation>Umbenennen</translation>
    </message>
    <message>
        <source>Success</source>
        <translation>Erfolgreich</translation>
    </message>
    <message>
        <source>Package not found on server</source>
        <translation>Paket auf dem Server nicht gefunden</translation>
    </message>
    <message>
        <source>Package is already locally present</source>
        <translation>Paket ist bereits lokal vorhanden</translation>
    </message>
    <message>
        <source>Not enough free local HDD space</source>
        <translation>Nicht genügend freier lokaler Festplattenplatz</translation>
    </message>
    <message>
        <source>Cancelled</source>
        <translation>Abgebrochen</translation>
    </message>
    <message>
        <source>Interrupted</source>
        <translation>Unterbrochen</translation>
    </message>
    <message>
        <source>Restart</source>
        <translation>Neu starten</translation>
    </message>
    <message>
        <source>The service no longer knows this download; it can be restarted.</source>
        <translation>Der Dienst kennt diesen Download nicht mehr; er kann neu gestartet werden.</translation>
    </message>
    <message>
        <source>The package was downloaded and installed.</source>
        <translation>Das Paket wurde heruntergeladen und installiert.</translation>
    </message>
    <message>
        <source>Package not found: no configured server holds it.</source>
        <translation>Paket nicht gefunden: Kein eingerichteter Server hält es bereit.</translation>
    </message>
    <message>
        <source>The package is already installed in the map package folder.</source>
        <translation>Das Paket ist im Kartenpaketordner bereits installiert.</translation>
    </message>
    <message>
        <source>Not enough disk space for the download.</source>
        <translation>Nicht genug Speicherplatz für den Download.</translation>
    </message>
    <message>
        <source>The download was cancelled.</source>
        <translation>Der Download wurde abgebrochen.</translation>
    </message>
    <message>
        <source>The transfer from the server failed.</source>
        <translation>Die Übertragung vom Server ist fehlgeschlagen.</translation>
    </message>
    <message>
        <source>The package could not be installed, or the service failed otherwise; its log tells more.</source>
        <translation>Das Paket konnte nicht installiert werden, oder der Dienst ist anderweitig gescheitert; sein Protokoll sagt mehr.</translation>
    </message>
    <message>
        <source>Unknown result code %1.</source>
        <translation>Unbekannter Ergebniscode %1.</translation>
    </message>
    <message>
        <source>The package is on the server.</source>
        <translation>Das Paket liegt auf dem Server.</translation>
    </message>
    <message>
        <source>Package not found: the folder holds no package to upload.</source>
        <translation>Paket nicht gefunden: Der Ordner enthält kein Paket zum Hochladen.</translation>
    </message>
    <message>
        <source>The server already holds this package.</source>
        <translation>Der Server hat dieses Paket bereits.</translation>
    </message>
    <message>
        <source>The upload was cancelled.</source>
        <translation>Der Upload wurde abgebrochen.</translation>
    </message>
    <message>
        <source>The transfer to the server failed.</source>
        <translation>Die Übertragung zum Server ist fehlgeschlagen.</translation>
    </message>
    <message>
        <source>The package&apos;s metadata is missing or damaged, or the package could not be prepared for the upload.</source>
        <translation>Die Metadaten des Pakets fehlen oder sind beschädigt, oder das Paket konnte nicht für den Upload vorbereitet werden.</translation>
    </message>
    <message>
        <source>The server could not be reached.</source>
        <translation>Der Server war nicht erreichbar.</translation>
    </message>
    <message>
        <source>An unfinished upload of this package is already on the server.</source>
        <translation>Ein unvollständiger Upload dieses Pakets liegt bereits auf dem Server.</translation>
    </message>
    <message>
        <source>The upload failed; the service&apos;s log tells more.</source>
        <translation>Der Upload ist fehlgeschlagen; das Protokoll des Dienstes sagt mehr.</translation>
    </message>
    <message>
        <source>The package is not published; only published packages can be uploaded.</source>
        <translation>Das Paket ist nicht veröffentlicht; nur veröffentlichte Pakete können hochgeladen werden.</translation>
    </message>
    <message>
        <source>The package&apos;s archive could not be made.</source>
        <translation>Das Archiv des Pakets konnte nicht erstellt werden.</translation>
    </message>
    <message>
        <source>Download failed</source>
        <translation>Download fehlgeschlagen</translation>
    </message>
    <message>
        <source>Package not found</source>
        <translation>Paket nicht gefunden</translation>
    </message>
    <message>
        <source>Package is already present on the remote server</source>
        <translation>Paket ist bereits auf dem entfernten Server vorhanden</translation>
    </message>
    <message>
        <source>Upload cancelled</source>
        <translation>Upload abgebrochen</translation>
    </message>
    <message>
        <source>Upload failed</source>
        <translation>Upload fehlgeschlagen</translation>
    </message>
    <message>
        <source>Package deployment failed</source>
        <translation>Bereitstellung des Pakets fehlgeschlagen</translation>
    </message>
    <message>
        <source>Remote server not found</source>
        <translation>Entfernter Server nicht gefunden</translation>
    </message>
    <message>
        <source>A temporary package is already present on the remote server</source>
        <translation>Auf dem entfernten Server liegt bereits ein temporäres Paket</translation>
    </message>
    <message>
        <source>Package deployment failed (package not published)</source>
        <translation>Bereitstellung des Pakets fehlgeschlagen (Paket nicht veröffentlicht)</translation>
    </message>
    <message>
        <source>Package deployment failed (archive error)</source>
        <translation>Bereitstellung des Pakets fehlgeschlagen (Archivfehler)</translation>
    </message>
    <message>
        <source>Connect</source>
        <translation>Verbinden</translation>
    </message>
    <message>
        <source>Query</source>
        <translation>Abfragen</translation>
    </message>
    <message>
        <source>Query package</source>
        <translation>Paket abfragen</translation>
    </message>
    <message>
        <source>Add package download</source>
        <translation>Paketdownload hinzufügen</translation>
    </message>
    <message>
        <source>Add package upload</source>
        <translation>Paketupload hinzufügen</translation>
    </message>
    <message>
        <source>Refresh</source>
        <translation>Aktualisieren</translation>
    </message>
    <message>
        <source>Refresh map package folder</source>
        <translation>Kartenpaketordner aktualisieren</translation>
    </message>
    <message>
        <source>Refresh server</source>
        <translation>Server neu laden</translation>
    </message>
    <message>
        <source>Refresh server configuration</source>
        <translation>Serverkonfiguration neu laden</translation>
    </message>
    <message>
        <source>Edit servers</source>
        <translation>Server bearbeiten</translation>
    </message>
    <message>
        <source>Edit server configuration</source>
        <translation>Serverkonfiguration bearbeiten</translation>
    </message>
    <message>
        <source>Pause</source>
        <translation>Anhalten</translation>
    </message>
    <message>
        <source>Pause all transfers</source>
        <translation>Alle Übertragungen anhalten</translation>
    </message>
    <message>
        <source>Resume</source>
        <translation>Fortsetzen</translation>
    </message>
    <message>
        <source>Resume all transfers</source>
        <translation>Alle Übertragungen fortsetzen</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>About</source>
        <translation>Info</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>Quit application</source>
        <translation>Anwendung beenden</translation>
    </message>
    <message>
        <source>&amp;Restore</source>
        <translation>&amp;Wiederherstellen</translation>
    </message>
    <message>
        <source>&amp;Connect</source>
        <translation>&amp;Verbinden</translation>
    </message>
    <message>
        <source>Re&amp;fresh map package folder</source>
        <translation>Kartenpaketordner &amp;aktualisieren</translation>
    </message>
    <message>
        <source>Re&amp;load server configuration</source>
        <translation>Serverkonfiguration neu &amp;laden</translation>
    </message>
    <message>
        <source>&amp;Quit</source>
        <translation>&amp;Beenden</translation>
    </message>
    <message>
        <source>Pause Transfer</source>
        <translation>Übertragung anhalten</translation>
    </message>
    <message>
        <source>Resume Transfer</source>
        <translation>Übertragung fortsetzen</translation>
    </message>
    <message>
        <source>Cancel Transfer</source>
        <translation>Übertragung abbrechen</translation>
    </message>
    <message>
        <source>Delete Transfer</source>
        <translation>Übertragung entfernen</translation>
    </message>
    <message>
        <source>The program will keep running in the system tray. To terminate the program, choose &lt;b&gt;Quit&lt;/b&gt; in the context menu of the system tray entry.</source>
        <translation>Das Programm läuft im Infobereich weiter. Um es zu beenden, wählen Sie &lt;b&gt;Beenden&lt;/b&gt; im Kontextmenü des Eintrags im Infobereich.</translation>
    </message>
    <message>
        <source>Do not show this again</source>
        <translation>Nicht mehr anzeigen</translation>
    </message>
</context>
<context>
    <name>HelpDialog</name>
    <message>
        <source>Help</source>
        <translation>Hilfe</translation>
    </message>
</context>
<context>
    <name>PackageInformationDialog</name>
    <message>
        <source>Download</source>
        <translation>Herunterladen</translation>
    </message>
    <message>
        <source>Package Information</source>
        <translation>Paketinformationen</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <source>This is a delta package</source>
        <translation>Dies ist ein Delta-Paket</translation>
    </message>
    <message>
        <source>Based on the following base package</source>
        <translation>Basiert auf dem folgenden Basispaket</translation>
    </message>
    <message>
        <source>Package could not be found!</source>
        <translation>Das Paket wurde nicht gefunden!</translation>
    </message>
    <message>
        <source>Package already locally present!</source>
        <translation>Das Paket ist bereits lokal vorhanden!</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>Author</source>
        <translation>Autor</translation>
    </message>
    <message>
        <source>Description</source>
        <translation>Beschreibung</translation>
    </message>
    <message>
        <source>Disk Size</source>
        <translation>Größe auf dem Datenträger</translation>
    </message>
    <message>
        <source>Transfer Size</source>
        <translation>Übertragungsgröße</translation>
    </message>
    <message>
        <source>Server</source>
        <translation>Server</translation>
    </message>
</context>
<context>
    <name>SettingsDialog</name>
    <message>
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>Quit To Tray</source>
        <translation>In den Infobereich schließen</translation>
    </message>
    <message>
        <source>Show ToolBar Labels</source>
        <translation>Beschriftungen der Werkzeugleiste anzeigen</translation>
    </message>
    <message>
        <source>Reset &apos;ignored&apos; options</source>
        <translation>&apos;Ignorierte&apos; Hinweise zurücksetzen</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Sprache</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>System default</source>
        <translation>Systemstandard</translation>
    </message>
    <message>
        <source>Unsaved changes</source>
        <translation>Ungespeicherte Änderungen</translation>
    </message>
    <message>
        <source>Unsaved changes exist! Do you want to discard them?

If not, press &apos;No&apos; and then &apos;Apply&apos; to submit them before continuing!</source>
        <translation>Es gibt ungespeicherte Änderungen! Möchten Sie sie verwerfen?

Falls nicht, wählen Sie &apos;Nein&apos; und dann &apos;Übernehmen&apos;, um sie vorher zu übernehmen!</translation>
    </message>
</context>
<context>
    <name>UploadPackageDialog</name>
    <message>
        <source>Upload Mappackage</source>
        <translation>Kartenpaket hochladen</translation>
    </message>
    <message>
        <source>Browse</source>
        <translation>Durchsuchen</translation>
    </message>
    <message>
        <source>Server Information</source>
        <translation>Serverinformationen</translation>
    </message>
    <message>
        <source>URL</source>
        <translation>URL</translation>
    </message>
    <message>
        <source>Username</source>
        <translation>Benutzername</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Passwort</translation>
    </message>
    <message>
        <source>Use SSL/TLS</source>
        <translation>SSL/TLS verwenden</translation>
    </message>
    <message>
        <source>Verify SSL/TLS</source>
        <translation>SSL/TLS prüfen</translation>
    </message>
    <message>
        <source>Certificate</source>
        <translation>Zertifikat</translation>
    </message>
    <message>
        <source>Protocol</source>
        <translation>Protokoll</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
</context>
<context>
    <name>UploadPackageWindow</name>
    <message>
        <source>Unknown</source>
        <translation>Unbekannt</translation>
    </message>
    <message>
        <source>Browse for Map Package</source>
        <translation>Kartenpaket suchen</translation>
    </message>
    <message>
        <source>Metadata files (*.mrf)</source>
        <translation>Metadatendateien (*.mrf)</translation>
    </message>
    <message>
        <source>Browse for Certificate Bundle</source>
        <translation>Zertifikatsbündel suchen</translation>
    </message>
    <message>
        <source>Certificate bundles (*.pem);;All files (*.*)</source>
        <translation>Zertifikatsbündel (*.pem);;Alle Dateien (*.*)</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Fehler</translation>
    </message>
    <message>
        <source>Please specify the path to the package to upload!</source>
        <translation>Bitte geben Sie den Pfad des hochzuladenden Pakets an!</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>Warnung</translation>
    </message>
    <message>
        <source>Invalid URL syntax for the selected protocol!</source>
        <translation>Ungültige URL-Syntax für das gewählte Protokoll!</translation>
    </message>
    <message>
        <source>An FTP address reads ftp://server/folder or ftps://server/folder, with no spaces.</source>
        <translation>Eine FTP-Adresse lautet ftp://server/ordner oder ftps://server/ordner, ohne Leerzeichen.</translation>
    </message>
    <message>
        <source>A Windows share reads \\server\share\folder, with no dots in the folder names.</source>
        <translation>Eine Windows-Freigabe lautet \\server\freigabe\ordner, ohne Punkte in den Ordnernamen.</translation>
    </message>
    <message>
        <source>Please specify the URL where to upload!</source>
        <translation>Bitte geben Sie die URL an, wohin hochgeladen werden soll!</translation>
    </message>
    <message>
        <source>No package chosen</source>
        <translation>Kein Paket gewählt</translation>
    </message>
    <message>
        <source>The URL&apos;s protocol is unknown! Please enter an FTP address (ftp://server/folder) or a Windows share (\\server\share\folder).</source>
        <translation>Das Protokoll der URL ist unbekannt! Bitte geben Sie eine FTP-Adresse (ftp://server/ordner) oder eine Windows-Freigabe (\\server\freigabe\ordner) ein.</translation>
    </message>
</context>
<context>
    <name>ServerConfiguration</name>
    <message>
        <source>Server Configuration</source>
        <translation>Serverkonfiguration</translation>
    </message>
    <message>
        <source>Servers</source>
        <translation>Server</translation>
    </message>
    <message>
        <source>New</source>
        <translation>Neu</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Löschen</translation>
    </message>
    <message>
        <source>Move Up</source>
        <translation>Nach oben</translation>
    </message>
    <message>
        <source>Move Down</source>
        <translation>Nach unten</translation>
    </message>
    <message>
        <source>Server Properties</source>
        <translation>Servereigenschaften</translation>
    </message>
    <message>
        <source>Protocol</source>
        <translation>Protokoll</translation>
    </message>
    <message>
        <source>URL</source>
        <translation>URL</translation>
    </message>
    <message>
        <source>Username</source>
        <translation>Benutzername</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Passwort</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>Description</source>
        <translation>Beschreibung</translation>
    </message>
    <message>
        <source>Certificate Path</source>
        <translation>Zertifikatspfad</translation>
    </message>
    <message>
        <source>SSL</source>
        <translation>SSL</translation>
    </message>
    <message>
        <source>Verify Peer</source>
        <translation>Gegenstelle prüfen</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Apply</source>
        <translation>Übernehmen</translation>
    </message>
    <message>
        <source>Import</source>
        <translation>Importieren</translation>
    </message>
    <message>
        <source>Export</source>
        <translation>Exportieren</translation>
    </message>
</context>
<context>
    <name>ServerConfigurationWindow</name>
    <message>
        <source>Apply (but do not save!) changes</source>
        <translation>Änderungen übernehmen (aber nicht speichern!)</translation>
    </message>
    <message>
        <source>Write the configuration file and make the server reload it</source>
        <translation>Die Konfigurationsdatei schreiben und vom Server neu laden lassen</translation>
    </message>
    <message>
        <source>Quit the dialog discarding ALL changes</source>
        <translation>Den Dialog beenden und ALLE Änderungen verwerfen</translation>
    </message>
    <message>
        <source>Import a server configuration from an external file</source>
        <translation>Eine Serverkonfiguration aus einer externen Datei importieren</translation>
    </message>
    <message>
        <source>Export the selected server configuration to an external file</source>
        <translation>Die gewählte Serverkonfiguration in eine externe Datei exportieren</translation>
    </message>
    <message>
        <source>Create a new server configuration</source>
        <translation>Eine neue Serverkonfiguration anlegen</translation>
    </message>
    <message>
        <source>Delete the current server configuration</source>
        <translation>Die aktuelle Serverkonfiguration löschen</translation>
    </message>
    <message>
        <source>FTP/HTTP - use SSL/TLS encryption</source>
        <translation>FTP/HTTP - SSL/TLS-Verschlüsselung verwenden</translation>
    </message>
    <message>
        <source>ONLY IF SSL/TLS IS ENABLED - actually check the remote server&apos;s certificate</source>
        <translation>NUR MIT SSL/TLS - das Zertifikat des entfernten Servers tatsächlich prüfen</translation>
    </message>
    <message>
        <source>Make server higher priority</source>
        <translation>Dem Server eine höhere Priorität geben</translation>
    </message>
    <message>
        <source>Make server lower priority</source>
        <translation>Dem Server eine niedrigere Priorität geben</translation>
    </message>
    <message>
        <source>The server&apos;s (user-readable) name, only relevant for users</source>
        <translation>Der (lesbare) Name des Servers, nur für Benutzer von Bedeutung</translation>
    </message>
    <message>
        <source>The server&apos;s description, only relevant for users</source>
        <translation>Die Beschreibung des Servers, nur für Benutzer von Bedeutung</translation>
    </message>
    <message>
        <source>The address (including protocol and port) of the server&apos;s base map package download folder. REQUIRED!</source>
        <translation>Die Adresse (mit Protokoll und Port) des Download-Ordners der Kartenpakete des Servers. ERFORDERLICH!</translation>
    </message>
    <message>
        <source>(Optional) username string</source>
        <translation>(Optional) Benutzername</translation>
    </message>
    <message>
        <source>(Optional) password string</source>
        <translation>(Optional) Passwort</translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation>Unbekannt</translation>
    </message>
    <message>
        <source>Unsaved changes</source>
        <translation>Ungespeicherte Änderungen</translation>
    </message>
    <message>
        <source>Unsaved changes exist! Do you want to discard them?

If not, press &apos;No&apos; and then &apos;Apply&apos; to submit them before continuing!</source>
        <translation>Es gibt ungespeicherte Änderungen! Möchten Sie sie verwerfen?

Falls nicht, wählen Sie &apos;Nein&apos; und dann &apos;Übernehmen&apos;, um sie vorher zu übernehmen!</translation>
    </message>
    <message>
        <source>New Server</source>
        <translation>Neuer Server</translation>
    </message>
    <message>
        <source>Are you sure?</source>
        <translation>Sind Sie sicher?</translation>
    </message>
    <message>
        <source>Really delete configuration?</source>
        <translation>Konfiguration wirklich löschen?</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>Warnung</translation>
    </message>
    <message>
        <source>Invalid URL syntax for the selected protocol!</source>
        <translation>Ungültige URL-Syntax für das gewählte Protokoll!</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Fehler</translation>
    </message>
    <message>
        <source>Import Server Configuration</source>
        <translation>Serverkonfiguration importieren</translation>
    </message>
    <message>
        <source>XML files (*.xml)</source>
        <translation>XML-Dateien (*.xml)</translation>
    </message>
    <message>
        <source>Export Server Configuration</source>
        <translation>Serverkonfiguration exportieren</translation>
    </message>
</context>
</TS>