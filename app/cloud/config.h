// Settings of the build: the cloud project's options, the functions' region, the e-way bill
// endpoint, the Google Drive OAuth client and the services' base URLs. They live in one JSON
// file (see config/quorvane.example.json), shipped with empty values:
//
//   {
//     "project": { "apiKey": "", "appId": "", "messagingSenderId": "", "projectId": "",
//                  "authDomain": "", "storageBucket": "", "measurementId": "" },
//     "functionsRegion": "asia-south1",
//     "ewayBillEndpoint": "",
//     "supportEmail": "",
//     "googleDrive": { "clientId": "", "clientSecret": "" },
//     "endpoints": { "identityToolkit": "", "secureToken": "", "firestore": "", "storage": "",
//                    "functions": "", "googleOAuth": "", "googleToken": "", "googleDrive": "" }
//   }
//
// Every key is optional. An empty endpoint means the service's public address; tests and local
// runs point them at emulators or fakes on loopback. Only HTTPS is accepted, except for loopback
// hosts.
#pragma once

#include <QString>

#include "object/value.h"

namespace quorvane::cloud {

struct ProjectOptions {
    QString apiKey;
    QString appId;
    QString messagingSenderId;
    QString projectId;
    QString authDomain;
    QString storageBucket;
    QString measurementId;
};

// Base URLs; empty means the public service.
struct Endpoints {
    QString identityToolkit;  // default https://identitytoolkit.googleapis.com
    QString secureToken;      // default https://securetoken.googleapis.com
    QString firestore;        // default https://firestore.googleapis.com
    QString storage;          // default https://firebasestorage.googleapis.com
    QString functions;        // default https://<functionsRegion>-<projectId>.cloudfunctions.net
    QString googleOAuth;      // the consent page; default https://accounts.google.com/o/oauth2/v2/auth
    QString googleToken;      // the token endpoint; default https://oauth2.googleapis.com/token
    QString googleDrive;      // Drive v3 (and its upload path); default https://www.googleapis.com
};

struct OAuthClient {
    QString clientId;
    QString clientSecret;
};

struct Config {
    Config() = default;  // not an aggregate: safe to pass by value to coroutines

    ProjectOptions project;
    QString functionsRegion = QStringLiteral("asia-south1");
    QString ewayBillEndpoint;
    QString supportEmail;
    OAuthClient googleDrive;
    Endpoints endpoints;
    // The whole file as read, for settings that other parts of the application add.
    nestra::Value::Map raw;
    // Where the settings came from (a path, or empty), for messages.
    QString source;
    // Time-out of each cloud request. Not read from the file; tests shorten it.
    int requestTimeoutMs = 30000;

    // QUORVANE_CONFIG when set, else "config.json" in the user's application data folder.
    static QString defaultPath();
    // Reads a config file. A missing file gives the empty config (the application starts and
    // every cloud operation reports that the project is not configured); a file that cannot be
    // read or is not a valid config throws FormatError naming the file and the fault.
    static Config load(const QString& path);
    // Parses the file's text; throws FormatError.
    static Config fromJson(const QByteArray& json, const QString& source = {});

    // Resolved base URLs, without a trailing slash.
    QString identityToolkitUrl() const;
    QString secureTokenUrl() const;
    QString firestoreUrl() const;
    QString storageUrl() const;
    QString functionsUrl() const;
    QString googleOAuthUrl() const;
    QString googleTokenUrl() const;
    QString googleDriveUrl() const;
};

}  // namespace quorvane::cloud
