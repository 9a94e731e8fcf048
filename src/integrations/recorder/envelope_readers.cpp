#include "integrations/recorder/envelope_readers.hpp"

#include <algorithm>

#include "integrations/hook_envelopes.hpp"
#include "integrations/recorder/node_command.hpp"
#include "integrations/recorder/risky_command_gate.hpp"
#include "util/text.hpp"

namespace kestrune::integrations::recorder {

namespace {

// Two line feeds and the sentence that hands the agent its Kestrune session id, built at run time
// from the id held in `sid` when the hook input carries a plain id.
constexpr std::string_view kSessionLineJs =
    "N+N+'Your Kestrune agent session id is '+sid+'. Pass it as agent_session_hint to kestrune_declare_intent, "
    "kestrune_set_active_ticket and kestrune_update_task_status so your work is attributed to the ticket.'";

constexpr std::string_view kPlainReader =
    "/*kestrune-hook*/try{process.stdout.write(require('fs').readFileSync(Buffer.from('@B64@','base64').toString('utf8'),"
    "'utf8'))}catch(e){}";

// Placeholders: @A@ and @B@ place the input variable (handler level for Claude Code, whose Copilot
// check needs it after the guard), @Z@ ends the handler, @F@ adds the Copilot check, @SL@ is the
// session-id sentence, @B64@ the encoded path.
constexpr std::string_view kSessionReader = R"js(/*kestrune-hook*/const fs=require('fs');
const Q=String.fromCharCode(34),B=String.fromCharCode(92),N=String.fromCharCode(10);
let tx;
try{tx=fs.readFileSync(Buffer.from('@B64@','base64').toString('utf8'),'utf8');}catch(e){process.exit(0);}
let ans=tx,fin=0;
function done(){if(fin)return;fin=1;process.stdout.write(ans,function(){process.exit(0);});}
setTimeout(done,400);
process.on('uncaughtException',function(){done();});
function lz(t,k){
const m=new RegExp(Q+k+Q+' *: *'+Q).exec(t);
if(m==null)return undefined;
const i=m.index+m[0].length;
let x=i;
while(x<t.length){if(t[x]==B){x+=2;continue;}if(t[x]==Q)break;x++;}
let r=t.slice(i,Math.min(x,t.length));
for(let n=0;n<8;n++){try{return JSON.parse(Q+r+Q);}catch(e){r=r.slice(0,-1);}}
return undefined;
}
const hd=[];
let hn=0;
process.stdin.on('data',function(c){if(hn<65536){hd.push(c);hn+=c.length;}});
process.stdin.on('error',function(){done();});
process.stdin.on('end',function(){@A@
try{@B@
const raw=Buffer.concat(hd).subarray(0,65536).toString('utf8');
try{j=JSON.parse(raw);}catch(e){j=null;}
let sid;
if(j&&typeof j=='object'&&Array.isArray(j)==false){sid=j.session_id==null?j.conversation_id:j.session_id;}else{sid=lz(raw,'session_id');if(sid===undefined)sid=lz(raw,'conversation_id');}
if(typeof sid=='string'&&sid.length>=1&&sid.length<=256&&sid.replace(/[A-Za-z0-9._-]/g,'').length==0){
const ev=JSON.parse(tx);
const ln=@SL@;
const ho=ev&&typeof ev=='object'?ev.hookSpecificOutput:null;
if(ho&&typeof ho=='object'&&typeof ho.additionalContext=='string'){ho.additionalContext+=ln;ans=JSON.stringify(ev);}
else if(ev&&typeof ev=='object'&&typeof ev.additional_context=='string'){ev.additional_context+=ln;ans=JSON.stringify(ev);}
else if(ev&&typeof ev=='object'&&typeof ev.additionalContext=='string'){ev.additionalContext+=ln;ans=JSON.stringify(ev);}
}
}catch(e){}
@Z@});
@F@)js";

constexpr std::string_view kClaudePromptReader = R"js(/*kestrune-hook*/const fs=require('fs');
let fin=0;
function done(){if(fin)return;fin=1;let t;try{t=fs.readFileSync(Buffer.from('@B64@','base64').toString('utf8'),'utf8');}catch(e){process.exit(0);}process.stdout.write(t,function(){process.exit(0);});}
setTimeout(done,400);
process.on('uncaughtException',function(){done();});
const hd=[];
let hn=0;
try{
process.stdin.on('data',function(c){if(hn<65536){hd.push(c);hn+=c.length;}});
process.stdin.on('error',function(){done();});
process.stdin.on('end',function(){let j=null;try{j=JSON.parse(Buffer.concat(hd).subarray(0,65536).toString('utf8'));}catch(e){j=null;}if(cp(j))ck(j.session_id);else done();});
}catch(e){done();}
)js";

// Gemini CLI reads the envelope's text back as its own JSON; every unit outside printable ASCII
// is escaped so the answer is plain ASCII whatever the terminal's encoding.
constexpr std::string_view kGeminiHead = R"js(/*kestrune-hook*/const B=String.fromCharCode(92),N=String.fromCharCode(10);
function env(t){
const s=JSON.stringify({hookSpecificOutput:{additionalContext:t,hookEventName:'@EVENT@'}});
let o='';
for(let i=0;i<s.length;i++){const c=s.charCodeAt(i);if(c<32||c>126)o+=B+'u'+('000'+c.toString(16)).slice(-4);else o+=s[i];}
return o;
}
let x=null;
try{const e=JSON.parse(require('fs').readFileSync(Buffer.from('@B64@','base64').toString('utf8'),'utf8'));if(e&&e.hookSpecificOutput&&typeof e.hookSpecificOutput.additionalContext=='string')x=e.hookSpecificOutput.additionalContext;}catch(e){x=null;}
)js";

constexpr std::string_view kGeminiPromptTail = R"js(process.on('uncaughtException',function(){process.exit(0);});
if(x===null)process.exit(0);
process.stdout.write(env(x),function(){process.exit(0);});
)js";

constexpr std::string_view kGeminiSessionTail = R"js(let out='',fin=0,ok=0;
function done(){if(fin)return;fin=1;if(out)process.stdout.write(out,function(){process.exit(0);});else process.exit(0);}
process.on('uncaughtException',function(){if(fin)process.exit(0);else done();});
const hd=[];
let hn=0;
function fz(){
if(ok)return;
ok=1;
const t=Buffer.concat(hd).subarray(0,65536).toString('utf8').trim();
if(t==''){out=env(x);}else{try{const j=JSON.parse(t);if(j&&typeof j=='object'&&Array.isArray(j)==false){let a=x;const sid=j.session_id;if(typeof sid=='string'&&sid.length>=1&&sid.length<=256&&sid.replace(/[A-Za-z0-9._-]/g,'').length==0)a+=@SL@;out=env(a);}}catch(e){}}
done();
}
if(x===null)done();
else{try{process.stdin.on('data',function(c){if(hn<65536){hd.push(c);hn+=c.length;}});process.stdin.on('end',fz);process.stdin.on('error',fz);setTimeout(fz,1000);}catch(e){fz();}}
)js";

std::string encoded_path(const std::filesystem::path& root, std::string_view agent, std::string_view event) {
    std::string path = util::text::to_utf8_lossy(hook_envelope_path(root, agent, event).string());
    std::replace(path.begin(), path.end(), '\\', '/');
    return base64_encode(path);
}

std::string session_reader(bool claude_code) {
    std::string script = one_line(kSessionReader);
    replace_all(script, "@A@", claude_code ? "let j=null;" : "");
    replace_all(script, "@B@", claude_code ? "" : "let j=null;");
    replace_all(script, "@Z@", claude_code ? "if(cp(j))ck(j.session_id);else done();" : "done();");
    replace_all(script, "@F@", claude_code ? copilot_check_script() : std::string());
    replace_all(script, "@SL@", kSessionLineJs);
    return script;
}

const std::string& cached_session_reader(bool claude_code) {
    static const std::string claude = session_reader(true);
    static const std::string other = session_reader(false);
    return claude_code ? claude : other;
}

const std::string& claude_prompt_reader() {
    static const std::string script = one_line(kClaudePromptReader) + copilot_check_script();
    return script;
}

}  // namespace

std::string envelope_reader_command(const std::filesystem::path& root, std::string_view agent, std::string_view event,
                                    bool claude_code) {
    std::string script;
    if (event == "session_start") {
        script = cached_session_reader(claude_code);
    } else if (event == "user_prompt_submit" && claude_code) {
        script = claude_prompt_reader();
    } else {
        script = std::string(kPlainReader);
    }
    replace_all(script, "@B64@", encoded_path(root, agent, event));
    return wrap_node_command(script);
}

std::string_view gemini_reader_prompt_tail() {
    static const std::string tail = one_line(kGeminiPromptTail);
    return tail;
}

std::string_view gemini_reader_session_tail() {
    static const std::string tail = [] {
        std::string text = one_line(kGeminiSessionTail);
        replace_all(text, "@SL@", kSessionLineJs);
        return text;
    }();
    return tail;
}

std::string gemini_envelope_reader_command(const std::filesystem::path& root, std::string_view envelope_event,
                                           std::string_view hook_event_name, std::string_view tail) {
    std::string head = one_line(kGeminiHead);
    replace_all(head, "@EVENT@", hook_event_name);
    replace_all(head, "@B64@", encoded_path(root, "gemini", envelope_event));
    return wrap_node_command(head + std::string(tail));
}

}  // namespace kestrune::integrations::recorder
