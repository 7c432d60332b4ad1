// The dashboard's texts, one table per language it speaks (German is the
// default). The page's own elements name their text by key (data-text, and
// data-text-title, data-text-alt, data-text-aria-label for attributes); a text
// that takes values is a function of them. `words` turns the words the server
// writes into its cards (pump and door states) into the language's own.
var VYRMON_TEXTS = {
  de: {
    locale: "de-DE",
    title: "VYR-Mon \u2013 Heizkessel",
    subtitle: "Heizkessel \u2013 Werte und Verlauf",
    loading: "Stand: wird geladen \u2026",
    latestMessage: "Letzte Meldung",
    liveTitle: "Aktuelle Werte",
    loadingValues: "Werte werden geladen \u2026",
    graphTitle: "Verlauf",
    ranges: "Zeitraum",
    today: "Heute",
    yesterday: "Gestern",
    thisWeek: "Diese Woche",
    lastWeek: "Letzte Woche",
    thisMonth: "Dieser Monat",
    twelveMonths: "12 Monate",
    csvTitle: "Die Werte aller Verl\u00e4ufe dieses Zeitraums als CSV-Datei",
    temperatures: "Temperaturen: Kessel, Vorlauf, R\u00fccklauf, Warmwasser, au\u00dfen",
    temperaturesAlt: "Verlauf der Temperaturen",
    exhaust: "Abgastemperatur",
    exhaustAlt: "Verlauf der Abgastemperatur",
    burner: "Brennerleistung und Mischer",
    burnerAlt: "Verlauf von Brennerleistung und Mischer",
    messagesTitle: "Meldungen im Zeitraum",
    messagesNone: "Keine Meldungen in diesem Zeitraum.",
    catalogueLink: "Monitorkatalog (JSON)",
    valuesNotSaved: "Werte werden nicht gespeichert",
    messagesNotSaved: "Meldungen werden nicht gespeichert",

    asOf: function (when) { return "Stand: " + when; },
    asOfAgo: function (when, age) { return "Stand: " + when + " (vor " + age + ")"; },
    noValuesYet: "Noch keine Werte empfangen \u2013 l\u00e4uft der Com-Dienst?",
    staleSince: function (when, age) {
      return "Keine frischen Werte seit " + when + " (vor " + age + ") \u2013 Com-Dienst oder Leitung gest\u00f6rt";
    },
    valuesUnreachable: function (why) { return "Werte nicht erreichbar (" + why + "), neuer Versuch in 10 s"; },
    catalogueError: function (error) {
      return "Der Monitorkatalog konnte nicht gelesen werden, darum fehlen Werte: " + error;
    },
    ago: function (age) { return "vor " + age; },
    days: function (n) { return n + " Tagen"; },
    min: "min",
    max: "max",
    mean: "\u00d8",
    noValues: "keine Werte",
    unknownMonitor: function (index) { return "Monitor " + index; },
    unknownMonitorTitle: "Dieser Monitor steht nicht im Monitorkatalog",
    // "16.12.2026 19:20:01"
    dateTime: function (y, m, d, time) { return d + "." + m + "." + y + " " + time; },
    words: {}
  },
  en: {
    locale: "en-GB",
    title: "VYR-Mon \u2013 Boiler",
    subtitle: "Boiler \u2013 values and history",
    loading: "Loading \u2026",
    latestMessage: "Latest message",
    liveTitle: "Current values",
    loadingValues: "Loading values \u2026",
    graphTitle: "History",
    ranges: "Range",
    today: "Today",
    yesterday: "Yesterday",
    thisWeek: "This week",
    lastWeek: "Last week",
    thisMonth: "This month",
    twelveMonths: "12 months",
    csvTitle: "The values of all graphs of this range as a CSV file",
    temperatures: "Temperatures: boiler, flow, return, hot water, outside",
    temperaturesAlt: "History of the temperatures",
    exhaust: "Exhaust temperature",
    exhaustAlt: "History of the exhaust temperature",
    burner: "Burner output and mixer",
    burnerAlt: "History of burner output and mixer",
    messagesTitle: "Messages in this range",
    messagesNone: "No messages in this range.",
    catalogueLink: "Monitor catalogue (JSON)",
    valuesNotSaved: "Values are not being saved",
    messagesNotSaved: "Messages are not being saved",

    asOf: function (when) { return "As of " + when; },
    asOfAgo: function (when, age) { return "As of " + when + " (" + age + " ago)"; },
    noValuesYet: "No values received yet \u2013 is the com service running?",
    staleSince: function (when, age) {
      return "No fresh values since " + when + " (" + age + " ago) \u2013 com service or line down";
    },
    valuesUnreachable: function (why) { return "Values not reachable (" + why + "), trying again in 10 s"; },
    catalogueError: function (error) {
      return "The monitor catalogue could not be read, so values are missing: " + error;
    },
    ago: function (age) { return age + " ago"; },
    days: function (n) { return n + " days"; },
    min: "min",
    max: "max",
    mean: "mean",
    noValues: "no values",
    unknownMonitor: function (index) { return "Monitor " + index; },
    unknownMonitorTitle: "This monitor is not in the monitor catalogue",
    // "2026-12-16 19:20:01"
    dateTime: function (y, m, d, time) { return y + "-" + m + "-" + d + " " + time; },
    words: { "Ein": "On", "Aus": "Off", "Geschlossen": "Closed", "Offen": "Open", "auf Hand": "Manual" }
  }
};
