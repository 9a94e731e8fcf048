// The organisation's teams with their members: a team created, renamed or deleted (after a
// confirmation); members added (one request per member chosen, all at once, each as team
// administrator or not) and removed (after a confirmation). Every change reads the teams again.
import { useState } from 'react';
import { ConfirmDelete, EmptyState } from '../common';
import { orgKeys, readMembers, readTeams, sharingPaths, type Person, type Team } from '../org_sharing';
import { useOrgMembers, useOrgTeams } from '../org_reads';
import { Refusal, SharingRead, useSharingAct } from '../sharing_act';

function MemberRow({ team, person }: { team: Team; person: Person }) {
  const [confirming, setConfirming] = useState(false);
  const { act, refusal } = useSharingAct([orgKeys.teams], () => setConfirming(false));
  return (
    <li className="record team-member" data-user-id={person.userId}>
      <span className="record-title">{person.name}</span>
      {person.isTeamAdmin ? <span className="badge">team admin</span> : null}
      <ConfirmDelete
        verb="Remove"
        confirming={confirming}
        onConfirmingChange={setConfirming}
        pending={act.isPending}
        onDelete={() => act.mutate({ method: 'DELETE', path: sharingPaths.teamMember(team.id, person.userId) })}
      />
      <Refusal text={refusal} />
    </li>
  );
}

function AddMembers({ team, members }: { team: Team; members: Person[] }) {
  const [chosen, setChosen] = useState<string[]>([]);
  const [admin, setAdmin] = useState(false);
  const { act, refusal } = useSharingAct([orgKeys.teams]);
  const candidates = members.filter((person) => !team.members.some((m) => m.userId === person.userId));
  if (candidates.length === 0) return null;
  const add = async () => {
    const adds = chosen.map((userId) =>
      act.mutateAsync({ method: 'POST', path: sharingPaths.teamMembers(team.id), body: { user_id: userId, is_team_admin: admin } }),
    );
    const results = await Promise.allSettled(adds);
    if (results.every((result) => result.status === 'fulfilled')) setChosen([]);
  };
  return (
    <form
      className="stack team-add-members"
      aria-label={`Add members to ${team.name}`}
      onSubmit={(event) => {
        event.preventDefault();
        void add();
      }}
    >
      <select
        multiple
        className="input"
        aria-label="Members to add"
        value={chosen}
        onChange={(event) => setChosen(Array.from(event.target.selectedOptions, (option) => option.value))}
      >
        {candidates.map((person) => (
          <option key={person.userId} value={person.userId}>
            {person.name}
          </option>
        ))}
      </select>
      <label className="check">
        <input type="checkbox" checked={admin} onChange={(event) => setAdmin(event.target.checked)} /> As team administrators
      </label>
      <div className="button-row">
        <button type="submit" className="button secondary" disabled={act.isPending || chosen.length === 0}>
          Add to the team
        </button>
      </div>
      <Refusal text={refusal} />
    </form>
  );
}

function TeamCard({ team, members }: { team: Team; members: Person[] }) {
  const [name, setName] = useState(team.name);
  const [confirming, setConfirming] = useState(false);
  const rename = useSharingAct([orgKeys.teams]);
  const remove = useSharingAct([orgKeys.teams], () => setConfirming(false));
  return (
    <li className="record org-team stack" data-team-id={team.id}>
      <form
        className="button-row"
        aria-label={`Rename ${team.name}`}
        onSubmit={(event) => {
          event.preventDefault();
          rename.act.mutate({ method: 'PATCH', path: sharingPaths.team(team.id), body: { name: name.trim() } });
        }}
      >
        <input className="input" aria-label="Team name" value={name} onChange={(event) => setName(event.target.value)} />
        <button type="submit" className="button secondary" disabled={rename.act.isPending || name.trim() === '' || name.trim() === team.name}>
          Rename
        </button>
        <ConfirmDelete
          verb="Delete team"
          confirming={confirming}
          onConfirmingChange={setConfirming}
          pending={remove.act.isPending}
          onDelete={() => remove.act.mutate({ method: 'DELETE', path: sharingPaths.team(team.id) })}
        />
      </form>
      <Refusal text={rename.refusal ?? remove.refusal} />
      {team.members.length === 0 ? (
        <p className="muted small">No members yet.</p>
      ) : (
        <ul className="records team-members">
          {team.members.map((person) => (
            <MemberRow key={person.userId} team={team} person={person} />
          ))}
        </ul>
      )}
      <AddMembers team={team} members={members} />
    </li>
  );
}

function CreateTeam() {
  const [name, setName] = useState('');
  const { act, refusal } = useSharingAct([orgKeys.teams], () => setName(''));
  return (
    <form
      className="stack org-team-create"
      aria-label="Create a team"
      onSubmit={(event) => {
        event.preventDefault();
        act.mutate({ method: 'POST', path: sharingPaths.teams, body: { name: name.trim() } });
      }}
    >
      <div className="button-row">
        <input className="input" aria-label="New team name" placeholder="Team name" value={name} onChange={(event) => setName(event.target.value)} />
        <button type="submit" className="button" disabled={act.isPending || name.trim() === ''}>
          Create team
        </button>
      </div>
      <Refusal text={refusal} />
    </form>
  );
}

export function OrgTeams() {
  const teams = useOrgTeams();
  const members = useOrgMembers();
  const people = readMembers(members.data);
  return (
    <div className="stack">
      <SharingRead query={teams} what="teams">
        {(answer) => {
          const list = readTeams(answer);
          if (list.length === 0) return <EmptyState title="No teams">Create one to give a group of members access together.</EmptyState>;
          return (
            <ul className="records org-teams">
              {list.map((team) => (
                <TeamCard key={team.id} team={team} members={people} />
              ))}
            </ul>
          );
        }}
      </SharingRead>
      <CreateTeam />
    </div>
  );
}

export function OrgMembers() {
  const members = useOrgMembers();
  return (
    <SharingRead query={members} what="members">
      {(answer) => {
        const list = readMembers(answer);
        if (list.length === 0) return <EmptyState title="No members">The organisation lists no members.</EmptyState>;
        return (
          <ul className="records org-members">
            {list.map((person) => (
              <li key={person.userId} className="record" data-user-id={person.userId}>
                <span className="record-title">{person.name}</span>
                {person.role ? <span className="badge">{person.role}</span> : null}
              </li>
            ))}
          </ul>
        );
      }}
    </SharingRead>
  );
}
