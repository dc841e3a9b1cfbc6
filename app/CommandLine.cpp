/*
 * Turns the process's arguments into a CommandLineOptions and supplies the usage text.
 * ProcessArguments splits this process's command line with CommandLineToArgvW and drops the
 * program's own path. ParseCommandLine then reads each argument as a switch, refuses any value
 * that IsAmbiguousValue flags, and fills the matching field. At the end it rejects modes that
 * exclude each other. Any failure returns no options and puts an Italian message in `error`, so a
 * caller gets either a whole, consistent set of options or none.
 */
#include "CommandLine.h"

#include <windows.h>
#include <shellapi.h>

#include "Retention.h"
#include "Text.h"

namespace sorvane {

namespace {

// At most six characters are allowed, which bounds the text before ParseDecimal reads it.
// `minutes` is written only on success, so a refused /wait: value leaves the default of 10
// untouched.
bool ParseMinutes(const std::wstring& text, unsigned& minutes) {
    long long value = 0;
    if (text.size() > 6 || !ParseDecimal(text, value)) return false;
    minutes = static_cast<unsigned>(value);
    return true;
}

// Every switch ParseCommandLine knows.
const wchar_t* const kSwitchNames[] = {L"?",    L"silent",  L"folder", L"package", L"wait",
                                       L"log", L"restore", L"keep",   L"verifica", L"ripara",
                                       L"chiudi", L"sentinella", L"avvio"};

// True for a value that holds a quote, or a switch of ours after a blank.
// Both are what CommandLineToArgvW makes of a value whose closing quote
// follows a backslash: "/folder:R:\M U\" /silent is one argument,
// /folder:R:\M U" /silent, and the switch is lost. Such a value cannot be
// read with certainty, so it is refused rather than guessed at.
bool IsAmbiguousValue(const std::wstring& value) {
    if (value.find(L'"') != std::wstring::npos) return true;
    // Each blank is tested for a switch right after it. `C:\Dati -log:x` finds its blank at 7 and
    // '-' at 8, reads the name "log" up to the colon, and is refused. `C:\Mie Cartelle` has 'C'
    // after its blank and passes.
    for (size_t blank = value.find_first_of(L" \t"); blank != std::wstring::npos;
         blank = value.find_first_of(L" \t", blank + 1)) {
        const size_t start = blank + 1;
        // A blank at the very end, or one not followed by / or -, cannot start a switch.
        if (start >= value.size() || (value[start] != L'/' && value[start] != L'-')) continue;
        const size_t end = value.find_first_of(L": \t", start + 1);
        const std::wstring name =
            Lower(value.substr(start + 1, end == std::wstring::npos ? std::wstring::npos : end - start - 1));
        // Only names from kSwitchNames count, so an unknown word after a dash, such as `-bozza`,
        // leaves the value accepted.
        for (const wchar_t* known : kSwitchNames)
            if (name == known) return true;
    }
    return false;
}

}  // namespace

std::optional<CommandLineOptions> ParseCommandLine(const std::vector<std::wstring>& arguments,
                                                   std::wstring& error) {
    CommandLineOptions options;
    unsigned minutes = 0;
    for (const std::wstring& argument : arguments) {
        // A lone "/" or "-" is too short to name anything. It is refused together with anything
        // that does not open with one of them, such as a bare path.
        if (argument.size() < 2 || (argument[0] != L'/' && argument[0] != L'-')) {
            error = L"argomento non riconosciuto: " + argument;
            return std::nullopt;
        }
        // Only the first colon splits name from value, so `/folder:Q:\Dati` gives the name
        // "folder" and the value `Q:\Dati` with its drive colon kept.
        const size_t colon = argument.find(L':');
        const std::wstring name = Lower(argument.substr(1, colon == std::wstring::npos ? std::wstring::npos : colon - 1));
        const bool hasValue = colon != std::wstring::npos;
        const std::wstring value = hasValue ? argument.substr(colon + 1) : std::wstring();
        // This check runs before the name is looked at, so even an unknown switch with an
        // ambiguous value gets this more specific message. A switch without a colon has an empty
        // value, which always passes.
        if (IsAmbiguousValue(value)) {
            error = L"valore non leggibile con certezza (virgolette o un'altra opzione al suo "
                    L"interno: togliere la \\ prima delle virgolette di chiusura): " + argument;
            return std::nullopt;
        }
        // Flag switches must come without a colon and value switches with one, so `/silent:1` or a
        // bare `/folder` falls to the final else. A switch given twice keeps its last value. In
        // the /keep: branch the assignment itself is the test: a value ParseKeptRuns refuses
        // leaves `keep` empty and falls to the error.
        if (name == L"?" && !hasValue) {
            options.help = true;
        } else if (name == L"silent" && !hasValue) {
            options.silent = true;
        } else if (name == L"folder" && hasValue && !value.empty()) {
            options.folder = value;
        } else if (name == L"package" && hasValue && !value.empty()) {
            options.package = value;
        } else if (name == L"wait" && hasValue && ParseMinutes(value, options.waitMinutes)) {
        } else if (name == L"log" && hasValue && !value.empty()) {
            options.logCopy = value;
        } else if (name == L"restore" && hasValue && !value.empty()) {
            options.restore = value;
        } else if (name == L"keep" && hasValue && (options.keep = ParseKeptRuns(value))) {
        } else if (name == L"verifica" && !hasValue) {
            options.verify = true;
        } else if (name == L"ripara" && !hasValue) {
            options.repair = true;
        } else if (name == L"chiudi" && hasValue && ParseMinutes(value, minutes)) {
            // /chiudi: is parsed through the local `minutes` because closeMinutes is optional,
            // while /wait: is parsed straight into its plain field.
            options.closeMinutes = minutes;
        } else if (name == L"sentinella" && !hasValue) {
            options.companion = true;
        } else if (name == L"avvio" && !hasValue) {
            // /avvio sets the companion flag too, so `/avvio` alone and `/sentinella /avvio`
            // behave alike.
            options.companion = options.companionStartEntry = true;
        } else {
            error = L"opzione non valida: " + argument;
            return std::nullopt;
        }
    }
    // An undo puts back an archive; it installs no package.
    if (options.restore && options.package) {
        error = L"/restore: e /package: non possono essere indicati insieme";
        return std::nullopt;
    }
    // A check installs nothing and keeps every archive.
    if (options.verify && (options.restore || options.package || options.keep || options.repair)) {
        error = L"/verifica non può essere indicato insieme a /restore:, /package:, /keep: o /ripara";
        return std::nullopt;
    }
    // A repair installs the release installed already, file by file.
    if (options.repair && (options.restore || options.package || options.keep)) {
        error = L"/ripara non può essere indicato insieme a /restore:, /package: o /keep:";
        return std::nullopt;
    }
    // The companion runs beside the updates and is none of them.
    if (options.companion && (options.silent || options.package || options.restore || options.logCopy.size() ||
                              options.keep || options.verify || options.repair || options.waitMinutes != 10 ||
                              options.closeMinutes)) {
        // waitMinutes is not optional, so it is compared with its default. `/sentinella /wait:10`
        // passes while `/sentinella /wait:5` is refused.
        error = L"/sentinella e /avvio si indicano solo con /folder:";
        return std::nullopt;
    }
    return options;
}

std::vector<std::wstring> ProcessArguments() {
    std::vector<std::wstring> arguments;
    int count = 0;
    // If splitting fails, an empty list is returned, which ParseCommandLine reads as no switches
    // at all. Otherwise item 0, the program's path, is skipped.
    LPWSTR* list = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!list) return arguments;
    for (int i = 1; i < count; ++i) arguments.emplace_back(list[i]);
    // The strings are copied first, because this single LocalFree releases the whole array that
    // CommandLineToArgvW allocated.
    LocalFree(list);
    return arguments;
}

std::wstring UsageText() {
    // The exit codes listed here are the values of ExitCode in CommandLine.h, so the two must
    // change together.
    return L"Aggiornamento programmi Morva da FTP\r\n"
           L"\r\n"
           L"  sorvane.exe [/silent] [/folder:<cartella>] [/package:<nome>] [/wait:<minuti>] "
           L"[/log:<file>]\r\n"
           L"  sorvane.exe /restore:<archivio> [/silent] [/folder:<cartella>] [/wait:<minuti>] "
           L"[/log:<file>]\r\n"
           L"  sorvane.exe /verifica [/silent] [/folder:<cartella>] [/log:<file>]\r\n"
           L"  sorvane.exe /ripara [/silent] [/folder:<cartella>] [/wait:<minuti>] [/log:<file>]\r\n"
           L"  sorvane.exe /sentinella [/folder:<cartella>] [/avvio]\r\n"
           L"\r\n"
           L"  /silent          aggiorna senza finestre e senza domande (operazioni pianificate)\r\n"
           L"  /folder:<...>    Cartella Principale di Morva (predefinita Q:)\r\n"
           L"  /package:<...>   nome del file di aggiornamento (predefinito AGGIORNA)\r\n"
           L"  /wait:<minuti>   attesa massima dei file in uso (predefinita 10)\r\n"
           L"  /log:<file>      seconda copia del registro dell'aggiornamento\r\n"
           L"  /restore:<...>   annulla l'ultimo aggiornamento dal suo archivio di salvataggio\r\n"
           L"                   (Morva_aaaa-mm-gg_hh-mm-ss.zip nella Cartella Principale di Morva)\r\n"
           L"  /keep:<n>        conserva archivi, elenchi e registri solo degli ultimi <n> aggiornamenti\r\n"
           L"  /chiudi:<minuti> chiede ai programmi che tengono in uso i file di chiudersi entro <minuti>\r\n"
           L"                   (con /silent: appena un file è in uso; nella finestra: il pulsante\r\n"
           L"                   \"Chiedi di chiudere\", predefinito 5 minuti)\r\n"
           L"  /verifica        confronta i file dei Programmi Morva con quelli installati dall'ultimo\r\n"
           L"                   aggiornamento; non cambia alcun file\r\n"
           L"  /ripara          riceve dal server FTP e reinstalla i file dei Programmi Morva alterati o\r\n"
           L"                   mancanti (annullabile come un aggiornamento, con /restore:)\r\n"
           L"  /sentinella      sentinella di questa postazione (da avviare all'accesso dell'utente):\r\n"
           L"                   indica all'aggiornamento i programmi che tengono in uso file di Morva\r\n"
           L"                   e, su sua richiesta, avvisa l'utente, li chiude e poi li riavvia\r\n"
           L"  /avvio           avvia la sentinella e la fa avviare a ogni accesso di questo utente\r\n"
           L"  /?               questo testo\r\n"
           L"\r\n"
           L"Codici di uscita: 0 aggiornato; 1 non aggiornato, Programmi Morva come prima;\r\n"
           L"2 Programmi Morva da verificare (ripristino non completato); 3 argomenti o\r\n"
           L"impostazioni errati; 4 server FTP non raggiungibile (riprovare più tardi);\r\n"
           L"5 indice degli aggiornamenti sul server rifiutato, Programmi Morva come prima.\r\n"
           L"Con /verifica: 0 tutti i file sono quelli installati; 6 file alterati o mancanti\r\n"
           L"(elencati nel registro); 7 verifica non eseguita (registrazione dei file installati\r\n"
           L"assente o danneggiata, cartella in uso da un altro aggiornamento).\r\n"
           L"Con /ripara: 0 riparato, o nulla da riparare; 1 non riparato, Programmi Morva come prima;\r\n"
           L"3 registrazione dei file installati assente o danneggiata; gli altri come sopra.\r\n"
           L"Con /sentinella: 0 terminata; 8 già attiva per questo utente su questa postazione.\r\n";
}

}  // namespace sorvane
